import { useRef, useState } from 'react';
import { Button, Group, Modal, Text } from '@mantine/core';
import { saveReceiptImage } from '../../pos/printing';
import type { Receipt } from '../../pos/receipt';

interface Props {
  html: string | null;
  receipt: Receipt | null;
  /** What happened to the receipt so far ("ready to print", why the printer did not take it). */
  note?: string;
  onClose: () => void;
}

/**
 * Shows a receipt page. The page runs in a sandboxed frame without scripts, so nothing in
 * it (names and labels come from outside) can act on the till.
 */
export function ReceiptModal({ html, receipt, note: initialNote, onClose }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [note, setNote] = useState('');
  const close = () => {
    setNote('');
    onClose();
  };
  const saveImage = async () => {
    if (!receipt) return;
    try {
      setNote(await saveReceiptImage(receipt));
    } catch (err) {
      setNote(err instanceof Error ? err.message : String(err));
    }
  };
  return (
    <Modal opened={html !== null} onClose={close} title={`Receipt #${receipt?.number ?? ''}`} size={420} centered>
      <iframe
        ref={frame}
        title="Receipt"
        sandbox="allow-same-origin allow-modals"
        srcDoc={html ?? ''}
        style={{ width: '100%', height: 520, border: 0, background: '#fff', borderRadius: 6 }}
        data-testid="receipt-frame"
      />
      {(note || initialNote) && (
        <Text size="sm" c="dimmed" mt="xs">
          {note || initialNote}
        </Text>
      )}
      <Group justify="flex-end" mt="sm">
        <Button variant="default" onClick={close}>
          Close
        </Button>
        <Button variant="default" onClick={() => void saveImage()}>
          Save image
        </Button>
        <Button onClick={() => frame.current?.contentWindow?.print()}>Print</Button>
      </Group>
    </Modal>
  );
}
