// A confirmation for a change that is hard to undo: what will happen in words, any fields the
// change needs (a reason, a new name), and the account password when the back end asks for
// it. The modal stays open with the back end's message when the change fails.
import { useEffect, useState, type ReactNode } from 'react';
import { Alert, Button, Group, Modal, PasswordInput, Stack, Text } from '@mantine/core';
import { errorText } from '../../api/action';

export interface ConfirmModalProps {
  opened: boolean;
  title: string;
  /** What the change does, in words. */
  message: ReactNode;
  confirmLabel: string;
  color?: string;
  /** Whether the account password (the shop's sign-up password) is asked for. */
  askPassword?: boolean;
  /** Fields of the change, above the password. */
  children?: ReactNode;
  /** Whether the fields allow the change yet. */
  ready?: boolean;
  onClose: () => void;
  /** Makes the change; the modal closes when it resolves. */
  onConfirm: (password: string) => Promise<unknown>;
}

export function ConfirmModal({ opened, title, message, confirmLabel, color = 'blue', askPassword, children, ready = true, onClose, onConfirm }: ConfirmModalProps) {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!opened) return;
    setPassword('');
    setError(null);
  }, [opened]);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await onConfirm(password);
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal opened={opened} onClose={onClose} title={title} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void confirm();
        }}
      >
        <Stack>
          {typeof message === 'string' ? <Text size="sm">{message}</Text> : message}
          {children}
          {askPassword && (
            <PasswordInput
              label="Account password"
              description="The password the shop signed up with"
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.currentTarget.value)}
              data-testid="account-password"
            />
          )}
          {error && (
            <Alert color="red" data-testid="confirm-error">
              {error}
            </Alert>
          )}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" color={color} loading={busy} disabled={!ready || (askPassword && !password.trim())} data-testid="confirm">
              {confirmLabel}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
