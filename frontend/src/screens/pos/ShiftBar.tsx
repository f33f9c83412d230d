import { useState } from 'react';
import { Alert, Button, Group, Modal, Stack, Text, TextInput, Textarea } from '@mantine/core';
import { CloseShift, isUnknownOperation, OpenShift, type Shift } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useActiveShift } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { parseCashAmount } from '../../pos/shift';
import { useSession } from '../../session/session';
import { ZReportView } from './ZReportView';
import { formatClock } from '../../pos/dates';

/**
 * The till's cash shift: open it with a float, close it with the counted cash and read its
 * report. While no shift is open and a sale has begun, it asks for one to be opened first.
 */
export function ShiftBar({ saleBegun = false }: { saleBegun?: boolean }) {
  const session = useSession();
  const active = useActiveShift();
  const [dialog, setDialog] = useState<'open' | 'close' | null>(null);
  const [amountText, setAmountText] = useState('');
  const [notes, setNotes] = useState('');
  const { busy, error, setError, run } = useAction([keys.shift, keys.dayClose]);
  const [report, setReport] = useState<Shift | null>(null);

  if (active.error && isUnknownOperation(active.error)) {
    return (
      <Text size="xs" c="dimmed" data-testid="shift-bar">
        Cash shifts are not available on this terminal yet.
      </Text>
    );
  }
  const shift = active.data ?? null;

  const start = (which: 'open' | 'close') => {
    setAmountText('');
    setNotes('');
    setError(null);
    setDialog(which);
  };

  const submit = async () => {
    const value = parseCashAmount(amountText, dialog === 'open');
    if (typeof value === 'string') {
      setError(value);
      return;
    }
    await run(async () => {
      if (dialog === 'open') {
        await OpenShift(session.actingUserId, value);
      } else if (shift) {
        setReport(await CloseShift(shift.id, value, notes.trim()));
      }
      setDialog(null);
    });
  };

  return (
    <>
      <Group justify="space-between" gap="xs" wrap="nowrap" data-testid="shift-bar">
        {shift ? (
          // The float never gives way: the shift's other details are cut first on a narrow till.
          <Group gap={6} wrap="nowrap" style={{ flex: 1, minWidth: 0 }} data-testid="shift-status">
            <Text size="sm" truncate style={{ minWidth: 0 }} title={`Shift #${shift.id} open · ${shift.user_name} · since ${formatClock(shift.opened_at)}`}>
              Shift #{shift.id} open · {shift.user_name} · since {formatClock(shift.opened_at)} ·
            </Text>
            <Text size="sm" fw={600} style={{ whiteSpace: 'nowrap', flexShrink: 0 }} data-testid="shift-float">
              float {money(shift.opening_float)}
            </Text>
          </Group>
        ) : (
          <Text size="sm" c="dimmed" data-testid="shift-status">
            {active.isPending ? 'Checking the shift…' : active.error ? errorText(active.error) : 'No shift open'}
          </Text>
        )}
        {shift ? (
          <Button size="xs" variant="light" color="orange" onClick={() => start('close')} style={{ flexShrink: 0 }} data-testid="close-shift">
            Close shift
          </Button>
        ) : (
          <Button size="xs" variant="light" onClick={() => start('open')} disabled={active.isPending} style={{ flexShrink: 0 }} data-testid="open-shift">
            Open shift
          </Button>
        )}
      </Group>
      {!shift && !active.isPending && !active.error && saleBegun && (
        <Alert color="yellow" p="xs" data-testid="shift-needed">
          <Group justify="space-between" gap="xs" wrap="nowrap">
            <Text size="sm">Open a shift with the float in the drawer before taking money, so the cash is counted at close.</Text>
            <Button size="xs" onClick={() => start('open')} style={{ flexShrink: 0 }}>
              Open shift
            </Button>
          </Group>
        </Alert>
      )}

      <Modal opened={dialog !== null} onClose={() => !busy && setDialog(null)} title={dialog === 'open' ? 'Open shift' : 'Close shift'} centered>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) void submit();
          }}
        >
          <Stack gap="sm">
            {dialog === 'close' && shift && (
              <Text size="sm" c="dimmed">
                Count the cash in the drawer, including the opening float of {money(shift.opening_float)}.
              </Text>
            )}
            <TextInput
              label={dialog === 'open' ? 'Opening float (cash in the drawer)' : 'Counted cash'}
              value={amountText}
              inputMode="decimal"
              onChange={(e) => setAmountText(e.currentTarget.value)}
              data-testid="shift-amount"
              data-autofocus
            />
            {dialog === 'close' && (
              <Textarea label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} autosize minRows={2} data-testid="shift-notes" />
            )}
            {error && (
              <Alert color="red" data-testid="shift-error">
                {error}
              </Alert>
            )}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setDialog(null)} disabled={busy}>
                Cancel
              </Button>
              <Button type="submit" loading={busy} data-testid="shift-confirm">
                {dialog === 'open' ? 'Open shift' : 'Close shift'}
              </Button>
            </Group>
          </Stack>
        </form>
      </Modal>

      <Modal opened={report !== null} onClose={() => setReport(null)} title="Shift closed" centered size="md">
        {report && <ZReportView shift={report} />}
        <Group justify="flex-end" mt="sm">
          <Button onClick={() => setReport(null)} data-testid="z-report-done">
            Done
          </Button>
        </Group>
      </Modal>
    </>
  );
}
