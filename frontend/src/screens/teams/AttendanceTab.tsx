// Attendance: the time cards of the staff (who, clock-in, clock-out, hours), newest first,
// for everyone or one person.
import { useMemo, useState } from 'react';
import { Alert, Badge, Group, Select, Stack, Table, Text } from '@mantine/core';
import { errorText } from '../../api/action';
import { useAttendance } from '../../api/queries';
import { attendancePeople, attendanceRows } from './teamsRules';

const WHEN = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' });

export function AttendanceTab() {
  const logs = useAttendance();
  const [person, setPerson] = useState<string | null>(null);
  const people = useMemo(() => attendancePeople(logs.data), [logs.data]);
  const rows = useMemo(() => attendanceRows(logs.data, person ? Number(person) : null, new Date()), [logs.data, person]);

  return (
    <Stack>
      <Group justify="space-between" align="end">
        <Select
          label="Person"
          placeholder="Everyone"
          clearable
          data={people}
          value={person}
          onChange={setPerson}
          w={260}
          data-testid="attendance-person"
        />
        <Text c="dimmed" size="sm">
          {rows.length} {rows.length === 1 ? 'time card' : 'time cards'}
        </Text>
      </Group>
      {logs.error && <Alert color="red">{errorText(logs.error)}</Alert>}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Who</Table.Th>
            <Table.Th>Clock-in</Table.Th>
            <Table.Th>Clock-out</Table.Th>
            <Table.Th>Hours</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((r) => (
            <Table.Tr key={r.id} data-testid="attendance-row">
              <Table.Td>{r.name}</Table.Td>
              <Table.Td>{WHEN.format(r.clockIn)}</Table.Td>
              <Table.Td>{r.clockOut ? WHEN.format(r.clockOut) : <Badge color="teal">On the clock</Badge>}</Table.Td>
              <Table.Td>{r.hours}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {!logs.isPending && rows.length === 0 && (
        <Text c="dimmed" size="sm">
          No time cards yet: staff clock in and out on the sign-in pad.
        </Text>
      )}
    </Stack>
  );
}
