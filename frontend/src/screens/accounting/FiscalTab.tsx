import { useState } from 'react';
import { Alert, Badge, Button, Group, Modal, Paper, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import {
  CloseFiscalPeriod,
  CloseFiscalYear,
  CreateFiscalYear,
  GetFiscalPeriods,
  GetFiscalYears,
  LockFiscalPeriod,
  ReopenFiscalPeriod,
  type FiscalPeriod,
  type FiscalYear,
} from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { useSession } from '../../session/session';
import { calendarKeys, spanDays } from './calendarShared';

const STATUS_COLOUR: Record<string, string> = { open: 'teal', closed: 'yellow', locked: 'red' };

function StatusBadge({ status }: { status: string }) {
  const s = status || 'open';
  return (
    <Badge color={STATUS_COLOUR[s] ?? 'gray'} variant="light" data-testid="status">
      {s}
    </Badge>
  );
}

/** Fiscal years with their periods: create a year, close, lock or reopen a period, and close a year. */
export default function FiscalTab() {
  const session = useSession();
  const canWrite = session.can('accounting:write');
  const years = useQuery({ queryKey: calendarKeys.years, queryFn: GetFiscalYears });
  const periods = useQuery({ queryKey: calendarKeys.periods, queryFn: () => GetFiscalPeriods(0) });
  const action = useAction([calendarKeys.all]);
  const [name, setName] = useState('');
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const [closing, setClosing] = useState<FiscalYear | null>(null);

  const periodsOf = (year: number) => (periods.data ?? []).filter((p) => p.fiscal_year_id === year);

  const create = async () => {
    const ok = await action.run(() => CreateFiscalYear(name.trim(), start, end), 'create');
    if (ok) {
      setName('');
      setStart('');
      setEnd('');
    }
  };

  return (
    <Stack gap="md">
      {(years.error || periods.error) && <Alert color="red">{errorText(years.error ?? periods.error)}</Alert>}
      {action.error && (
        <Alert color="red" data-testid="fiscal-error" withCloseButton onClose={() => action.setError(null)}>
          {action.error}
        </Alert>
      )}
      {canWrite && (
        <Paper withBorder p="sm">
          <Title order={5} mb="xs">
            New fiscal year
          </Title>
          <Group align="end">
            <TextInput label="Name" placeholder="FY 2027/28" value={name} onChange={(e) => setName(e.currentTarget.value)} />
            <TextInput label="First day" type="date" value={start} onChange={(e) => setStart(e.currentTarget.value)} />
            <TextInput label="Last day" type="date" value={end} onChange={(e) => setEnd(e.currentTarget.value)} />
            <Button onClick={() => void create()} loading={action.running === 'create'} disabled={!name.trim() || !start || !end}>
              Create year
            </Button>
          </Group>
          <Text size="xs" c="dimmed" mt={4}>
            One period is made for each calendar month the year touches.
          </Text>
        </Paper>
      )}
      {(years.data ?? []).map((y) => {
        const days = spanDays(y.start_date, y.end_date);
        const own = periodsOf(y.id);
        return (
          <Paper key={y.id} withBorder p="sm" data-testid="fiscal-year">
            <Group justify="space-between" mb="xs">
              <Group gap="xs">
                <Text fw={700}>{y.name}</Text>
                <Text size="sm" c="dimmed">
                  {days.first} to {days.last}
                </Text>
                <StatusBadge status={y.status} />
              </Group>
              {canWrite && y.status !== 'closed' && (
                <Button size="xs" color="red" variant="light" onClick={() => setClosing(y)}>
                  Close year
                </Button>
              )}
            </Group>
            {own.length === 0 ? (
              <Text size="sm" c="dimmed">
                No periods.
              </Text>
            ) : (
              <Table striped>
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Period</Table.Th>
                    <Table.Th>From</Table.Th>
                    <Table.Th>To</Table.Th>
                    <Table.Th>Status</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {own.map((p) => (
                    <PeriodRow key={p.id} period={p} yearClosed={y.status === 'closed'} canWrite={canWrite} action={action} />
                  ))}
                </Table.Tbody>
              </Table>
            )}
          </Paper>
        );
      })}
      <CloseYearModal year={closing} periods={closing ? periodsOf(closing.id) : []} onClose={() => setClosing(null)} action={action} />
    </Stack>
  );
}

function PeriodRow({ period: p, yearClosed, canWrite, action }: { period: FiscalPeriod; yearClosed: boolean; canWrite: boolean; action: ReturnType<typeof useAction> }) {
  const days = spanDays(p.start_date, p.end_date);
  const status = p.status || 'open';
  const run = (label: string, change: () => Promise<unknown>) => void action.run(change, `${label}-${p.id}`);
  return (
    <Table.Tr data-testid="fiscal-period" data-period={p.name}>
      <Table.Td>{p.name}</Table.Td>
      <Table.Td>{days.first}</Table.Td>
      <Table.Td>{days.last}</Table.Td>
      <Table.Td>
        <StatusBadge status={status} />
      </Table.Td>
      <Table.Td>
        {canWrite && !yearClosed && (
          <Group gap={4} justify="flex-end">
            {status === 'open' && (
              <Button size="compact-xs" variant="subtle" onClick={() => run('close', () => CloseFiscalPeriod(p.id))}>
                Close
              </Button>
            )}
            {status !== 'locked' && (
              <Button size="compact-xs" variant="subtle" color="red" onClick={() => run('lock', () => LockFiscalPeriod(p.id))}>
                Lock
              </Button>
            )}
            {status !== 'open' && (
              <Button size="compact-xs" variant="subtle" color="teal" onClick={() => run('reopen', () => ReopenFiscalPeriod(p.id))}>
                Reopen
              </Button>
            )}
          </Group>
        )}
      </Table.Td>
    </Table.Tr>
  );
}

function CloseYearModal({ year, periods, onClose, action }: { year: FiscalYear | null; periods: FiscalPeriod[]; onClose: () => void; action: ReturnType<typeof useAction> }) {
  const toLock = periods.filter((p) => p.status !== 'locked');
  const confirm = async () => {
    if (!year) return;
    if (await action.run(() => CloseFiscalYear(year.id), 'close-year')) onClose();
  };
  return (
    <Modal opened={year !== null} onClose={onClose} title={year ? `Close ${year.name}` : ''}>
      <Stack gap="sm" data-testid="close-year-confirm">
        <Text size="sm">Closing the year will, in one step:</Text>
        <Text size="sm">
          • post one closing entry dated the year&apos;s last day that brings every revenue and expense account to zero, with the year&apos;s profit or loss going to 3560
          Retained Earnings - Previous Year;
        </Text>
        <Text size="sm">
          • lock {toLock.length === 0 ? 'its periods (all are locked already)' : `${toLock.length} ${toLock.length === 1 ? 'period' : 'periods'}: ${toLock.map((p) => p.name).join(', ')}`}
          , so nothing more can be posted into the year;
        </Text>
        <Text size="sm">• mark {year?.name} closed. A closed year cannot be reopened.</Text>
        {action.error && <Alert color="red">{action.error}</Alert>}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button color="red" onClick={() => void confirm()} loading={action.running === 'close-year'}>
            Close the year
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
