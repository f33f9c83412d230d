// A manager's PIN at the till: runs a change, and when the back end answers that a manager
// could allow it, asks for a manager's PIN, has the back end grant one use, and runs the
// change again. Cancelling gives back the original refusal.
import { Button, Group, Modal, PasswordInput, Stack, Text } from '@mantine/core';
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { ApproveAtTill } from '../../api/app';
import { errorText } from '../../api/action';
import { errorCode } from '../../api/client';
import { APPROVAL_TITLES, approvalFor, type ApprovalAction } from '../../pos/approval';

interface Asking {
  action: ApprovalAction;
  reason: string;
  done: (approvedBy: string | null) => void;
}

export interface ManagerApproval {
  /** Runs `change`, asking for a manager's PIN as often as the back end needs one. */
  withApproval: <T>(change: () => Promise<T>) => Promise<T>;
  /** The PIN dialog; render it once in the screen. */
  dialog: ReactNode;
}

export function useManagerApproval(onApproved?: (approver: string) => void): ManagerApproval {
  const [asking, setAsking] = useState<Asking | null>(null);
  const [pin, setPin] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const approvedRef = useRef(onApproved);
  approvedRef.current = onApproved;

  const withApproval = useCallback(async <T,>(change: () => Promise<T>): Promise<T> => {
    for (;;) {
      try {
        return await change();
      } catch (err) {
        const action = approvalFor(errorCode(err));
        if (!action) throw err;
        const approver = await new Promise<string | null>((done) => {
          setPin('');
          setError(null);
          setAsking({ action, reason: errorText(err), done });
        });
        if (approver === null) throw err;
        approvedRef.current?.(approver);
      }
    }
  }, []);

  const finish = (approver: string | null) => {
    asking?.done(approver);
    setAsking(null);
  };

  const approve = async () => {
    if (!asking) return;
    setBusy(true);
    setError(null);
    try {
      const answer = (await ApproveAtTill(asking.action, pin)) as { approver?: string } | null;
      finish(answer?.approver ?? 'a manager');
    } catch (err) {
      setError(errorText(err));
      setPin('');
    } finally {
      setBusy(false);
    }
  };

  const dialog = (
    <Modal opened={asking !== null} onClose={() => finish(null)} title={asking ? APPROVAL_TITLES[asking.action] : ''} centered zIndex={500}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void approve();
        }}
      >
        <Stack gap="sm">
          <Text size="sm">{asking?.reason}</Text>
          <PasswordInput
            label="Manager's PIN"
            autoComplete="off"
            inputMode="numeric"
            value={pin}
            onChange={(e) => setPin(e.currentTarget.value)}
            error={error}
            data-autofocus
            data-testid="approval-pin"
          />
          <Group justify="flex-end">
            <Button variant="default" onClick={() => finish(null)}>
              Cancel
            </Button>
            <Button type="submit" loading={busy} disabled={pin.trim() === ''} data-testid="approval-confirm">
              Approve
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );

  return { withApproval, dialog };
}
