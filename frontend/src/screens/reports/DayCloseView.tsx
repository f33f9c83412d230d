import { useState } from 'react';
import { Alert, Badge, Group, Paper, SimpleGrid, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { GetDayClose } from '../../api/app';
import { keys } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { dayCloseFigures, localDay } from '../../pos/dayClose';
import { useSession } from '../../session/session';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const clock = (iso: string) => (iso ? new Date(iso).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }) : '—');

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
                  <Table.Td ta="right">{s.needs_cash_count ? 'count pending' : money(s.actual_cash)}</Table.Td>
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
    </Stack>
  );
}
