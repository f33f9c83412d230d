// Settings: the shop's VAT rate, added to every sale at the till (0 to 100 per cent).
import { useEffect, useState } from 'react';
import { Alert, Button, Group, Stack, Text, TextInput } from '@mantine/core';
import { UpdateTenantVatRate } from '../../api/app';
import { useAction } from '../../api/action';
import { keys, useTenantConfig } from '../../api/queries';
import { useSession } from '../../session/session';
import { vatRateError } from './teamsRules';

export function SettingsTab() {
  const session = useSession();
  const config = useTenantConfig();
  const { running, error, run } = useAction([keys.tenantConfig]);
  const current = config.data?.vat_rate ?? 0;
  const [rate, setRate] = useState('');
  const [invalid, setInvalid] = useState<string | null>(null);
  const [saved, setSaved] = useState<number | null>(null);
  useEffect(() => setRate(String(current)), [current]);
  const canWrite = session.can('settings:write');

  const save = async () => {
    const bad = vatRateError(rate);
    setInvalid(bad);
    setSaved(null);
    if (bad) return;
    const value = Number(rate.trim());
    if (await run(() => UpdateTenantVatRate(value), 'vat')) setSaved(value);
  };

  return (
    <Stack maw={420}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Stack>
          <TextInput
            label="VAT rate (%)"
            description="Added to every sale at the till; 0 for none"
            inputMode="decimal"
            value={rate}
            error={invalid}
            disabled={!canWrite}
            onChange={(e) => setRate(e.currentTarget.value)}
            data-testid="vat-rate"
          />
          {error && <Alert color="red">{error}</Alert>}
          {saved !== null && (
            <Alert color="teal" data-testid="vat-saved">
              VAT is now {saved}%.
            </Alert>
          )}
          {canWrite ? (
            <Group>
              <Button type="submit" loading={running === 'vat'} data-testid="save-vat">
                Save VAT rate
              </Button>
            </Group>
          ) : (
            <Text size="sm" c="dimmed">
              Only someone who may change settings can change the VAT rate.
            </Text>
          )}
        </Stack>
      </form>
    </Stack>
  );
}
