import { useRef } from 'react';
import { Button, Group, Modal } from '@mantine/core';

interface Props {
  html: string | null;
  number: string;
  onClose: () => void;
}

/**
 * Shows a receipt page. The page runs in a sandboxed frame without scripts, so nothing in
 * it (names and labels come from outside) can act on the till.
 */
export function ReceiptModal({ html, number, onClose }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  return (
    <Modal opened={html !== null} onClose={onClose} title={`Receipt #${number}`} size={420} centered>
      <iframe
        ref={frame}
        title="Receipt"
        sandbox="allow-same-origin allow-modals"
        srcDoc={html ?? ''}
        style={{ width: '100%', height: 520, border: 0, background: '#fff', borderRadius: 6 }}
        data-testid="receipt-frame"
      />
      <Group justify="flex-end" mt="sm">
        <Button variant="default" onClick={onClose}>
          Close
        </Button>
        <Button onClick={() => frame.current?.contentWindow?.print()}>Print</Button>
      </Group>
    </Modal>
  );
}
