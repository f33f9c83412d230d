import { Group, SegmentedControl, Switch, Text, TextInput } from '@mantine/core';
import { useState } from 'react';
import { PRESETS, periodLabel, periodProblem, presetPeriod, previousPeriod, type Period, type PeriodPreset } from '../../reports/period';
import { localDay } from '../../pos/dayClose';

export interface PeriodChoice {
  period: Period;
  previous: Period;
  compare: boolean;
  /** Why the chosen days cannot be shown, or null. */
  problem: string | null;
}

/** The period the analytics tabs share, kept while the manager moves between them. */
export function usePeriodChoice() {
  const [preset, setPreset] = useState<PeriodPreset>('7d');
  const [chosen, setChosen] = useState<Period>(() => {
    const today = localDay(new Date());
    return { from: today, to: today };
  });
  const [compare, setCompare] = useState(true);
  // Worked out at each render, so the presets move on at midnight.
  const period = presetPeriod(preset, new Date(), chosen);
  const choice: PeriodChoice = { period, previous: previousPeriod(period), compare, problem: periodProblem(period) };
  return { choice, preset, setPreset, chosen, setChosen, setCompare };
}

/** The period's choice; `comparable` offers the comparison with the period before. */
export function PeriodBar(props: ReturnType<typeof usePeriodChoice> & { comparable: boolean }) {
  const { choice, preset, setPreset, chosen, setChosen, setCompare, comparable } = props;
  return (
    <Group align="flex-end" gap="md" wrap="wrap" data-testid="period-bar">
      <SegmentedControl value={preset} onChange={(v) => setPreset(v as PeriodPreset)} data={PRESETS.map((p) => ({ value: p.value, label: p.label }))} data-testid="period-preset" />
      {preset === 'custom' && (
        <>
          <TextInput label="From" type="date" value={chosen.from} onChange={(e) => setChosen({ ...chosen, from: e.currentTarget.value })} data-testid="period-from" />
          <TextInput label="To" type="date" value={chosen.to} onChange={(e) => setChosen({ ...chosen, to: e.currentTarget.value })} data-testid="period-to" />
        </>
      )}
      {comparable && <Switch label="Compare with the period before" checked={choice.compare} onChange={(e) => setCompare(e.currentTarget.checked)} data-testid="period-compare" />}
      {!choice.problem && (
        <Text size="sm" c="dimmed" data-testid="period-label">
          {periodLabel(choice.period)}
          {comparable && choice.compare ? ` (against ${periodLabel(choice.previous)})` : ''}
        </Text>
      )}
      {choice.problem && (
        <Text size="sm" c="red" data-testid="period-problem">
          {choice.problem}
        </Text>
      )}
    </Group>
  );
}
