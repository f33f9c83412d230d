import { useMemo, useState } from 'react';
import { LineChart } from '@mantine/charts';
import { Alert, Badge, Button, Group, Modal, NumberInput, Paper, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { CreateFixedAsset, DisposeFixedAsset, GetChartOfAccounts, GetFiscalPeriods, GetFixedAssets, type FixedAsset } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { accountOptions, calendarKeys, currentPeriod, depreciationSchedule, postable, runDepreciation, spanDays, today, type DepreciationRun } from './calendarShared';

const METHODS = [
  { value: 'straight_line', label: 'Straight line' },
  { value: 'declining_balance', label: 'Declining balance' },
];

const idOf = (options: { value: string; label: string }[], code: string) => options.find((o) => o.label.startsWith(`${code} `))?.value ?? null;

/** The fixed-asset register: add an asset, read its schedule, depreciate a period, dispose of an asset. */
export default function AssetsTab() {
  const session = useSession();
  const canWrite = session.can('accounting:write');
  const assets = useQuery({ queryKey: calendarKeys.assets, queryFn: GetFixedAssets });
  const chart = useQuery({ queryKey: calendarKeys.chart, queryFn: GetChartOfAccounts });
  const periods = useQuery({ queryKey: calendarKeys.periods, queryFn: () => GetFiscalPeriods(0) });
  const current = useQuery({ queryKey: [...calendarKeys.periods, 'current'], queryFn: currentPeriod });
  const action = useAction([calendarKeys.all]);
  const [selected, setSelected] = useState<FixedAsset | null>(null);
  const [disposing, setDisposing] = useState<FixedAsset | null>(null);
  const [period, setPeriod] = useState<string | null>(null);
  const [run, setRun] = useState<DepreciationRun | null>(null);

  const periodOptions = (periods.data ?? []).map((p) => ({ value: String(p.id), label: `${p.name}${p.status && p.status !== 'open' ? ` (${p.status})` : ''}` }));
  const chosenPeriod = period ?? (current.data ? String(current.data.id) : null);

  const depreciate = async () => {
    if (!chosenPeriod) return;
    setRun(null);
    await action.run(async () => setRun(await runDepreciation(Number(chosenPeriod))), 'depreciate');
  };

  return (
    <Stack gap="md">
      {(assets.error || chart.error) && <Alert color="red">{errorText(assets.error ?? chart.error)}</Alert>}
      {action.error && (
        <Alert color="red" data-testid="assets-error" withCloseButton onClose={() => action.setError(null)}>
          {action.error}
        </Alert>
      )}
      {canWrite && <NewAssetForm chart={chart.data} action={action} />}
      {canWrite && (
        <Paper withBorder p="sm">
          <Group align="end">
            <Select label="Depreciate for period" aria-label="Depreciation period" data={periodOptions} value={chosenPeriod} onChange={setPeriod} searchable w={260} />
            <Button onClick={() => void depreciate()} loading={action.running === 'depreciate'} disabled={!chosenPeriod}>
              Run depreciation
            </Button>
          </Group>
          {run && (
            <Alert mt="xs" color={run.failures.length ? 'yellow' : 'green'} data-testid="depreciation-result">
              {run.depreciated === 1 ? '1 asset depreciated.' : `${run.depreciated} assets depreciated.`}
              {run.failures.map((f) => (
                <Text key={f} size="sm">
                  {f}
                </Text>
              ))}
            </Alert>
          )}
        </Paper>
      )}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Asset</Table.Th>
            <Table.Th>Account</Table.Th>
            <Table.Th>Bought</Table.Th>
            <Table.Th>Method</Table.Th>
            <Table.Th ta="right">Cost</Table.Th>
            <Table.Th ta="right">Depreciated</Table.Th>
            <Table.Th ta="right">Net book value</Table.Th>
            <Table.Th />
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {(assets.data ?? []).map((a) => (
            <Table.Tr key={a.id} data-testid="asset-row" style={{ cursor: 'pointer' }} onClick={() => setSelected(a)} bg={selected?.id === a.id ? 'var(--mantine-color-blue-light)' : undefined}>
              <Table.Td>
                {a.name}{' '}
                {a.is_fully_deprecated && (
                  <Badge size="xs" color="gray">
                    fully depreciated
                  </Badge>
                )}
              </Table.Td>
              <Table.Td>{a.asset_account_code}</Table.Td>
              <Table.Td>{spanDays(a.purchase_date, a.purchase_date).first || a.purchase_date.slice(0, 10)}</Table.Td>
              <Table.Td>{METHODS.find((m) => m.value === a.depreciation_method)?.label ?? a.depreciation_method}</Table.Td>
              <Table.Td ta="right">{money(a.purchase_cost)}</Table.Td>
              <Table.Td ta="right">{money(a.accumulated_depreciation)}</Table.Td>
              <Table.Td ta="right" fw={700} data-testid="asset-nbv">
                {money(a.net_book_value)}
              </Table.Td>
              <Table.Td>
                {canWrite && (
                  <Button
                    size="compact-xs"
                    variant="subtle"
                    color="red"
                    onClick={(e) => {
                      e.stopPropagation();
                      setDisposing(a);
                    }}
                  >
                    Dispose
                  </Button>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {(assets.data ?? []).length === 0 && !assets.isLoading && <Text c="dimmed">No fixed assets on the register.</Text>}
      {selected && <Schedule asset={selected} />}
      <DisposeModal asset={disposing} onClose={() => setDisposing(null)} action={action} />
    </Stack>
  );
}

function NewAssetForm({ chart, action }: { chart: Parameters<typeof postable>[0]; action: ReturnType<typeof useAction> }) {
  const assetAccounts = useMemo(() => accountOptions(postable(chart, ['asset'])), [chart]);
  const expenseAccounts = useMemo(() => accountOptions(postable(chart, ['expense'])), [chart]);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [day, setDay] = useState(today());
  const [cost, setCost] = useState<number | ''>('');
  const [salvage, setSalvage] = useState<number | ''>(0);
  const [life, setLife] = useState<number | ''>(36);
  const [method, setMethod] = useState('straight_line');
  const [assetAccount, setAssetAccount] = useState<string | null>(null);
  const [expenseAccount, setExpenseAccount] = useState<string | null>(null);
  const [accumulatedAccount, setAccumulatedAccount] = useState<string | null>(null);
  const chosenAsset = assetAccount ?? idOf(assetAccounts, '1820');
  const chosenExpense = expenseAccount ?? idOf(expenseAccounts, '5660');
  const chosenAccumulated = accumulatedAccount ?? idOf(assetAccounts, '1825');

  const ready = name.trim() && typeof cost === 'number' && cost > 0 && typeof life === 'number' && chosenAsset && chosenExpense && chosenAccumulated;
  const create = async () => {
    if (!ready) return;
    const ok = await action.run(
      () => CreateFixedAsset(name.trim(), description.trim(), day, Number(cost), Number(salvage || 0), Number(life), method, Number(chosenAsset), Number(chosenExpense), Number(chosenAccumulated)),
      'create-asset',
    );
    if (ok) {
      setName('');
      setDescription('');
      setCost('');
    }
  };
  return (
    <Paper withBorder p="sm">
      <Title order={5} mb="xs">
        Add a fixed asset
      </Title>
      <Stack gap="xs">
        <Group grow>
          <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
          <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} />
          <TextInput label="Bought on" type="date" value={day} onChange={(e) => setDay(e.currentTarget.value)} />
        </Group>
        <Group grow>
          <NumberInput label="Cost" min={0} decimalScale={2} thousandSeparator="," value={cost} onChange={(v) => setCost(typeof v === 'number' ? v : '')} />
          <NumberInput label="Salvage value" min={0} decimalScale={2} thousandSeparator="," value={salvage} onChange={(v) => setSalvage(typeof v === 'number' ? v : '')} />
          <NumberInput label="Useful life (months)" min={1} allowDecimal={false} value={life} onChange={(v) => setLife(typeof v === 'number' ? v : '')} />
          <Select label="Method" data={METHODS} value={method} onChange={(v) => v && setMethod(v)} allowDeselect={false} />
        </Group>
        <Group grow>
          <Select label="Asset account" data={assetAccounts} value={chosenAsset} onChange={setAssetAccount} searchable />
          <Select label="Depreciation expense account" data={expenseAccounts} value={chosenExpense} onChange={setExpenseAccount} searchable />
          <Select label="Accumulated depreciation account" data={assetAccounts} value={chosenAccumulated} onChange={setAccumulatedAccount} searchable />
        </Group>
        <Group justify="flex-end">
          <Button onClick={() => void create()} loading={action.running === 'create-asset'} disabled={!ready}>
            Add asset
          </Button>
        </Group>
      </Stack>
    </Paper>
  );
}

function Schedule({ asset }: { asset: FixedAsset }) {
  const schedule = useQuery({ queryKey: calendarKeys.schedule(asset.id), queryFn: () => depreciationSchedule(asset.id) });
  const rows = schedule.data ?? [];
  return (
    <Paper withBorder p="sm" data-testid="asset-schedule">
      <Title order={5} mb="xs">
        {asset.name}: depreciation schedule
      </Title>
      {schedule.error && <Alert color="red">{errorText(schedule.error)}</Alert>}
      {rows.length > 0 && (
        <LineChart
          h={220}
          data={rows}
          dataKey="period_label"
          series={[
            { name: 'net_book_value', label: 'Net book value', color: 'blue.6' },
            { name: 'depreciation', label: 'Charge', color: 'orange.6' },
          ]}
          valueFormatter={(v) => money(v)}
          withLegend
        />
      )}
      <Table striped mt="sm">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>#</Table.Th>
            <Table.Th>Month</Table.Th>
            <Table.Th ta="right">Charge</Table.Th>
            <Table.Th ta="right">Net book value</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((r) => (
            <Table.Tr key={r.period} data-testid="schedule-row">
              <Table.Td>{r.period}</Table.Td>
              <Table.Td>{r.period_label}</Table.Td>
              <Table.Td ta="right">{money(r.depreciation)}</Table.Td>
              <Table.Td ta="right">{money(r.net_book_value)}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Paper>
  );
}

function DisposeModal({ asset, onClose, action }: { asset: FixedAsset | null; onClose: () => void; action: ReturnType<typeof useAction> }) {
  const [proceeds, setProceeds] = useState<number | ''>(0);
  const [day, setDay] = useState(today());
  const received = typeof proceeds === 'number' ? proceeds : 0;
  const result = asset ? received - asset.net_book_value : 0;
  const confirm = async () => {
    if (!asset) return;
    if (await action.run(() => DisposeFixedAsset(asset.id, received, day), 'dispose')) {
      setProceeds(0);
      onClose();
    }
  };
  return (
    <Modal opened={asset !== null} onClose={onClose} title={asset ? `Dispose of ${asset.name}` : ''}>
      <Stack gap="sm" data-testid="dispose-confirm">
        <Group grow>
          <NumberInput label="Proceeds received" min={0} decimalScale={2} thousandSeparator="," value={proceeds} onChange={(v) => setProceeds(typeof v === 'number' ? v : '')} />
          <TextInput label="Disposed on" type="date" value={day} onChange={(e) => setDay(e.currentTarget.value)} />
        </Group>
        {asset && (
          <Text size="sm">
            One entry takes the cost of {money(asset.purchase_cost)} off account {asset.asset_account_code} and the {money(asset.accumulated_depreciation)} depreciated so far off its
            accumulated depreciation{received > 0 ? `, receives ${money(received)} into the bank` : ''}, and books a {result >= 0 ? 'gain' : 'loss'} of {money(Math.abs(result))}{' '}
            against the net book value of {money(asset.net_book_value)}. The asset then leaves the register.
          </Text>
        )}
        {action.error && <Alert color="red">{action.error}</Alert>}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button color="red" onClick={() => void confirm()} loading={action.running === 'dispose'}>
            Dispose
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
