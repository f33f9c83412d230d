// The till's customer display controls: the display window on the second monitor turned on
// and off, and the display hardware settings (target monitor, pole display, printer).
import { useEffect, useState } from 'react';
import {
  Alert,
  Autocomplete,
  Button,
  Divider,
  Group,
  Modal,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Text,
  TextInput,
} from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  GetAvailableSerialPorts,
  GetConnectedDisplays,
  GetConnectedPrinters,
  GetDisplaySettings,
  IsCustomerDisplayOpen,
  SaveDisplaySettings,
  TestPoleDisplay,
  TestPrintReceipt,
  ToggleCustomerDisplayWindow,
  type DisplaySetting,
} from '../../api/app';
import { errorText } from '../../api/action';
import { useSession } from '../../session/session';

const displayKeys = {
  settings: ['display', 'settings'] as const,
  open: ['display', 'open'] as const,
};

const PROTOCOLS = [
  { value: 'esc_pos', label: 'ESC/POS' },
  { value: 'cd5220', label: 'CD5220' },
  { value: 'dsp800', label: 'DSP800' },
];
const BAUD_RATES = ['2400', '4800', '9600', '19200', '38400', '57600', '115200'];
const PAPER_WIDTHS = ['58mm', '80mm'];

/** The on/off button of the customer display and the button that opens its settings. */
export function DisplayControls() {
  const session = useSession();
  const queryClient = useQueryClient();
  const open = useQuery({ queryKey: displayKeys.open, queryFn: IsCustomerDisplayOpen, retry: false });
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');
  const [settingsOpen, setSettingsOpen] = useState(false);
  if (open.error) return null; // a terminal without the display operations
  const on = open.data === true;

  const toggle = async () => {
    setBusy(true);
    setProblem('');
    try {
      await ToggleCustomerDisplayWindow();
    } catch (err) {
      setProblem(errorText(err));
    } finally {
      setBusy(false);
      void queryClient.invalidateQueries({ queryKey: displayKeys.open });
    }
  };

  return (
    <Stack gap={4} data-testid="display-controls">
      <Group gap="xs" wrap="nowrap">
        <Button
          size="xs"
          variant={on ? 'filled' : 'default'}
          loading={busy}
          onClick={() => void toggle()}
          disabled={!session.can('pos:write')}
          data-testid="display-toggle"
        >
          Customer display: {on ? 'On' : 'Off'}
        </Button>
        <Button size="xs" variant="subtle" onClick={() => setSettingsOpen(true)} data-testid="display-settings-open">
          Display settings
        </Button>
      </Group>
      {problem && (
        <Text size="xs" c="red" data-testid="display-problem">
          {problem}
        </Text>
      )}
      {settingsOpen && <DisplaySettingsDialog onClose={() => setSettingsOpen(false)} />}
    </Stack>
  );
}

/** The display hardware settings, with a test of the pole display and of the printer. */
export function DisplaySettingsDialog({ onClose }: { onClose: () => void }) {
  const session = useSession();
  const queryClient = useQueryClient();
  const saved = useQuery({ queryKey: displayKeys.settings, queryFn: GetDisplaySettings });
  const monitors = useQuery({ queryKey: ['display', 'monitors'], queryFn: GetConnectedDisplays });
  const ports = useQuery({ queryKey: ['display', 'ports'], queryFn: GetAvailableSerialPorts });
  const printers = useQuery({ queryKey: ['display', 'printers'], queryFn: GetConnectedPrinters });
  const [form, setForm] = useState<DisplaySetting | null>(null);
  const [printer, setPrinter] = useState<string | null>(null);
  const [paperWidth, setPaperWidth] = useState('80mm');
  const [note, setNote] = useState<{ text: string; ok: boolean; what: 'pole' | 'print' | 'save' } | null>(null);
  const [busy, setBusy] = useState('');

  useEffect(() => {
    if (saved.data && !form) setForm(saved.data);
  }, [saved.data, form]);
  useEffect(() => {
    if (printer === null && printers.data) setPrinter(printers.data.find((p) => p.is_default)?.name ?? printers.data[0]?.name ?? '');
  }, [printers.data, printer]);

  const set = <K extends keyof DisplaySetting>(key: K, value: DisplaySetting[K]) => setForm((f) => (f ? { ...f, [key]: value } : f));
  const attempt = async (what: 'pole' | 'print' | 'save', work: () => Promise<string>) => {
    setBusy(what);
    setNote(null);
    try {
      setNote({ text: await work(), ok: true, what });
    } catch (err) {
      setNote({ text: errorText(err), ok: false, what });
    } finally {
      setBusy('');
    }
  };

  const testPole = () =>
    form && attempt('pole', () => TestPoleDisplay(form.serial_port, form.baud_rate, form.protocol, form.greeting_line1, form.greeting_line2));
  const testPrint = () =>
    attempt('print', async () => {
      await TestPrintReceipt(printer ?? '', paperWidth);
      return `The test slip went to ${printer || 'the default printer'}.`;
    });
  const save = () =>
    form &&
    attempt('save', async () => {
      await SaveDisplaySettings(form);
      await queryClient.invalidateQueries({ queryKey: displayKeys.settings });
      return 'Display settings saved.';
    });

  const monitorOptions = (monitors.data ?? []).map((m) => ({
    value: m.id,
    label: `${m.name} (${m.resolution}${m.is_primary ? ', primary' : ''})`,
  }));
  const printerOptions = (printers.data ?? []).map((p) => ({
    value: p.name,
    label: `${p.name} · ${p.type} · ${p.status}${p.is_default ? ' · default' : ''}`,
  }));
  const canSave = session.can('settings:write');
  const noteFor = (what: 'pole' | 'print' | 'save') =>
    note?.what === what ? (
      <Alert color={note.ok ? 'teal' : 'red'} py={6} data-testid={`display-note-${what}`}>
        {note.text}
      </Alert>
    ) : null;

  return (
    <Modal opened onClose={onClose} title="Display hardware settings" size="lg" data-testid="display-settings">
      {saved.error && <Alert color="red">{errorText(saved.error)}</Alert>}
      {form && (
        <Stack gap="sm">
          <SegmentedControl
            value={form.display_type}
            onChange={(v) => set('display_type', v)}
            data={[
              { value: 'graphical', label: 'Graphical display' },
              { value: 'pole', label: 'Pole display' },
            ]}
            data-testid="display-type"
          />
          {form.display_type !== 'pole' ? (
            <>
              <Select
                label="Target monitor"
                data={monitorOptions}
                value={form.target_display_id}
                onChange={(v) => set('target_display_id', v ?? '')}
                placeholder={monitors.isPending ? 'Looking for monitors…' : 'Choose a monitor'}
                allowDeselect={false}
                data-testid="display-monitor"
              />
              <Switch label="Full screen" checked={form.fullscreen} onChange={(e) => set('fullscreen', e.currentTarget.checked)} />
              <Switch
                label="Open the customer display when the till starts"
                checked={form.auto_launch}
                onChange={(e) => set('auto_launch', e.currentTarget.checked)}
                data-testid="display-auto-launch"
              />
            </>
          ) : (
            <>
              <Group grow align="flex-end">
                <Autocomplete
                  label="Serial port"
                  description="COM1 to COM16, or a device such as /dev/ttyUSB0"
                  data={ports.data ?? []}
                  value={form.serial_port}
                  onChange={(v) => set('serial_port', v)}
                  data-testid="pole-port"
                />
                <Select
                  label="Speed (baud)"
                  data={BAUD_RATES}
                  value={String(form.baud_rate || 9600)}
                  onChange={(v) => set('baud_rate', Number(v ?? 9600))}
                  allowDeselect={false}
                  searchable
                  data-testid="pole-baud"
                />
                <Select
                  label="Protocol"
                  data={PROTOCOLS}
                  value={form.protocol || 'esc_pos'}
                  onChange={(v) => set('protocol', v ?? 'esc_pos')}
                  allowDeselect={false}
                  data-testid="pole-protocol"
                />
              </Group>
              <Group grow>
                <TextInput label="Greeting, first line" maxLength={20} value={form.greeting_line1} onChange={(e) => set('greeting_line1', e.currentTarget.value)} />
                <TextInput label="Greeting, second line" maxLength={20} value={form.greeting_line2} onChange={(e) => set('greeting_line2', e.currentTarget.value)} />
              </Group>
              <Group>
                <Button variant="default" onClick={() => void testPole()} loading={busy === 'pole'} data-testid="pole-test">
                  Test
                </Button>
                <Text size="xs" c="dimmed">
                  Sends the two greeting lines to the display.
                </Text>
              </Group>
              {noteFor('pole')}
            </>
          )}
          <Divider label="Receipt printer" labelPosition="left" />
          <Group grow align="flex-end">
            <Select
              label="Printer"
              data={printerOptions}
              value={printer || null}
              onChange={(v) => setPrinter(v ?? '')}
              placeholder={printers.isPending ? 'Looking for printers…' : printerOptions.length === 0 ? 'No printers found' : 'Choose a printer'}
              data-testid="printer-select"
            />
            <Select label="Paper width" data={PAPER_WIDTHS} value={paperWidth} onChange={(v) => setPaperWidth(v ?? '80mm')} allowDeselect={false} />
          </Group>
          <Group>
            <Button variant="default" onClick={() => void testPrint()} loading={busy === 'print'} data-testid="print-test">
              Print test slip
            </Button>
          </Group>
          {noteFor('print')}
          <Divider />
          {noteFor('save')}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Close
            </Button>
            <Button onClick={() => void save()} loading={busy === 'save'} disabled={!canSave} data-testid="display-save">
              Save
            </Button>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}
