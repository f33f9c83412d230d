import { Paper, Text } from '@mantine/core';
import { changeText } from '../../reports/period';

/** One headline figure, with its change against the period before when that is shown. */
export function FigureTile(props: { label: string; value: string; now?: number; before?: number; note?: string; testId?: string }) {
  const change = props.before !== undefined && props.now !== undefined ? changeText(props.now, props.before) : null;
  const up = change?.startsWith('+');
  return (
    <Paper withBorder p="sm" data-testid={props.testId ?? 'analytics-figure'}>
      <Text size="xs" c="dimmed">
        {props.label}
      </Text>
      <Text fw={700} data-testid="figure-value">
        {props.value}
      </Text>
      {change && (
        <Text size="xs" c={up ? 'teal' : change === '0%' ? 'dimmed' : 'red'} data-testid="figure-change">
          {change} on the period before
        </Text>
      )}
      {props.note && (
        <Text size="xs" c="dimmed">
          {props.note}
        </Text>
      )}
    </Paper>
  );
}
