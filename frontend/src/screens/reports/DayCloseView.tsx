import { useState } from 'react';
import { Alert, Badge, Button, Group, Modal, Paper, SimpleGrid, Stack, Table, Text, TextInput, Textarea, Title } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { GetDayClose, ReconcileAutoClosedShift, type DayCloseShift } from '../../api/app';
import { keys } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { dayCloseFigures, localDay } from '../../pos/dayClose';
import { cashVerdict, parseCashAmount } from '../../pos/shift';
import { useSession } from '../../session/session';
import { errorText } from '../../api/action';
import { formatClock } from '../../pos/dates';

const clock = (iso: string) => formatClock(iso) || '—';

/** The end-of-day summary of one trading day: takings, tenders, shifts and who worked. */
export function DayCloseView() {
  const session = useSession();
  const [day, setDay] = useState(() => localDay(new Date()));
  const valid = /^\d{4}-\d{2}-\d{2}$/.test(day);
  const report = useQuery({
    queryKey: [...keys.dayClose, session.actingUserId, day],
    queryFn: () => GetDayClose(session.actingUserId, 0, day),
    enabled: valid,
  });
  const d = report.data;
  const [counting, setCounting] = useState<DayCloseShift | null>(null);
  const [done, setDone] = useState('');
  // The count is the day close's, a manager's: the same permission as the report itself.
  const canCount = session.can('reports:read');

  return (
    <Stack gap="sm" data-testid="day-close">
      <Group align="flex-end" justify="space-between">
        <Title order={3}>Day close</Title>
        <TextInput label="Trading day" type="date" value={day} onChange={(e) => setDay(e.currentTarget.value)} data-testid="day-close-date" />
      </Group>
      {report.error && (
        <Alert color="red" title="The day close could not be worked out">
          {errorText(report.error)}
        </Alert>
      )}
      {d && (
        <>
          <SimpleGrid cols={{ base: 2, md: 4 }}>
            {dayCloseFigures(d).map((f) => (
              <Paper key={f.label} withBorder p="sm" data-testid="day-close-figure">
                <Text size="xs" c="dimmed">
                  {f.label}
                </Text>
                <Text fw={700}>{f.count ? String(f.value) : money(f.value)}</Text>
                {f.note && (
                  <Text size="xs" c="dimmed">
                    {f.note}
                  </Text>
                )}
              </Paper>
            ))}
          </SimpleGrid>
          <Group gap="xs">
            {d.open_shifts > 0 && <Badge color="orange">{d.open_shifts} shift(s) still open</Badge>}
            {d.needs_count > 0 && <Badge color="red">{d.needs_count} shift(s) waiting for a cash count</Badge>}
            {d.staff_missing_clock_in > 0 && <Badge color="yellow">{d.staff_missing_clock_in} ran a till without clocking in</Badge>}
          </Group>
          {done && (
            <Alert color="teal" withCloseButton onClose={() => setDone('')} data-testid="count-done">
              {done}
            </Alert>
          )}
          <Text fw={600}>Shifts</Text>
          <Table striped>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>#</Table.Th>
                <Table.Th>Cashier</Table.Th>
                <Table.Th>Open</Table.Th>
                <Table.Th>Closed</Table.Th>
                <Table.Th ta="right">Float</Table.Th>
                <Table.Th ta="right">Sales</Table.Th>
                <Table.Th ta="right">Expected</Table.Th>
                <Table.Th ta="right">Counted</Table.Th>
                <Table.Th ta="right">Over / short</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {(d.shifts ?? []).map((s) => (
                <Table.Tr key={s.id} data-testid="day-close-shift">
                  <Table.Td>{s.id}</Table.Td>
                  <Table.Td>{s.cashier}</Table.Td>
                  <Table.Td>{clock(s.opened_at)}</Table.Td>
                  <Table.Td>{s.status === 'open' ? 'open' : clock(s.closed_at)}</Table.Td>
                  <Table.Td ta="right">{money(s.opening_float)}</Table.Td>
                  <Table.Td ta="right">{money(s.total_sales)}</Table.Td>
                  <Table.Td ta="right">{money(s.expected_cash)}</Table.Td>
                  <Table.Td ta="right">
                    {!s.needs_cash_count ? (
                      money(s.actual_cash)
                    ) : canCount ? (
                      <Button size="compact-xs" color="red" variant="light" onClick={() => setCounting(s)} data-testid="count-shift">
                        Count cash
                      </Button>
                    ) : (
                      'count pending'
                    )}
                  </Table.Td>
                  <Table.Td ta="right">{money(s.shortage_overage)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
          <Text fw={600}>Staff</Text>
          <Table striped>
            <Table.Tbody>
              {(d.staff ?? []).map((p) => (
                <Table.Tr key={p.user_id}>
                  <Table.Td>{p.name}</Table.Td>
                  <Table.Td>{p.clocked_in ? `${clock(p.clock_in)} – ${p.still_on ? 'still on' : clock(p.clock_out)}` : 'did not clock in'}</Table.Td>
                  <Table.Td>{p.duration}</Table.Td>
                  <Table.Td ta="right">{p.ran_a_till ? money(p.till_taking) : ''}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </>
      )}
      <CountShiftDialog shift={counting} onClose={() => setCounting(null)} onDone={setDone} />
    </Stack>
  );
}

/**
 * The cash count of a shift the system closed on its own (the till was left open past
 * closing time): the counted cash is compared with what the drawer should hold.
 */
function CountShiftDialog(props: { shift: DayCloseShift | null; onClose: () => void; onDone: (note: string) => void }) {
  const queryClient = useQueryClient();
  const [text, setText] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const s = props.shift;
  const close = () => {
    if (busy) return;
    setText('');
    setNote('');
    setError(null);
    props.onClose();
  };
  const submit = async () => {
    if (!s) return;
    const counted = parseCashAmount(text, false);
    if (typeof counted === 'string') {
      setError(counted);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await ReconcileAutoClosedShift(s.id, counted, note.trim());
      props.onDone(`Shift #${s.id} counted: ${cashVerdict(counted - s.expected_cash, money).verdict.toLowerCase()}.`);
      void queryClient.invalidateQueries({ queryKey: keys.dayClose });
      void queryClient.invalidateQueries({ queryKey: keys.shift });
      setBusy(false);
      setText('');
      setNote('');
      props.onClose();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <Modal opened={s !== null} onClose={close} title={s ? `Count the cash of shift #${s.id}` : ''} centered>
      {s && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) void submit();
          }}
        >
          <Stack gap="sm">
            <Text size="sm" c="dimmed">
              {s.cashier || 'The cashier'}&apos;s shift was closed automatically. Count the drawer, opening float included: it should hold{' '}
              {money(s.expected_cash)}.
            </Text>
            <TextInput label="Counted cash" inputMode="decimal" value={text} onChange={(e) => setText(e.currentTarget.value)} data-testid="count-amount" data-autofocus />
            <Textarea label="Note" value={note} onChange={(e) => setNote(e.currentTarget.value)} autosize minRows={2} data-testid="count-note" />
            {error && (
              <Alert color="red" data-testid="count-error">
                {error}
              </Alert>
            )}
            <Group justify="flex-end">
              <Button variant="default" onClick={close} disabled={busy}>
                Cancel
              </Button>
              <Button type="submit" loading={busy} data-testid="count-confirm">
                Record the count
              </Button>
            </Group>
          </Stack>
        </form>
      )}
    </Modal>
  );
}
