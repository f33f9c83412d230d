import { useEffect, useMemo, useState } from 'react';
import { Alert, Badge, Button, Group, Stack, Table, Text, TextInput } from '@mantine/core';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { GetSalesHistory, type SaleHistoryDetail } from '../../api/app';
import { keys } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { historyQuery, pageCount, pageLabel, STATUS_COLOUR, type HistoryFilters } from '../../pos/history';
import { setReceiptViewer } from '../../pos/printing';
import { receiptNumberForSale, type Receipt } from '../../pos/receipt';
import { ownsKeys, ScanDetector } from '../../pos/scanner';
import { useSession } from '../../session/session';
import { ReceiptModal } from '../pos/ReceiptModal';
import { SaleDrawer } from './SaleDrawer';
import { errorText } from '../../api/action';
import { formatDateTime } from '../../pos/dates';


/** Past sales, newest first, a page at a time; a typed or scanned receipt number finds its sale. */
export function SalesHistoryTab() {
  const session = useSession();
  const [draft, setDraft] = useState<HistoryFilters>({ search: '', startDate: '', endDate: '' });
  const [filters, setFilters] = useState<HistoryFilters>(draft);
  const [page, setPage] = useState(0);
  const [openId, setOpenId] = useState<string | null>(null);
  const [receipt, setReceipt] = useState<{ html: string; receipt: Receipt; note: string } | null>(null);

  // A reprinted receipt is shown here when the page, not the program, prints it.
  useEffect(() => {
    return setReceiptViewer((html, r, note) => setReceipt({ html, receipt: r, note }));
  }, []);

  const query = historyQuery(filters, page);
  const history = useQuery({
    queryKey: [...keys.sales, 'history', session.actingUserId, query],
    queryFn: () =>
      GetSalesHistory(
        session.actingUserId,
        query.orderId,
        query.customerId,
        query.salesRepId,
        query.startDate,
        query.endDate,
        query.branchId,
        query.terminalId,
        query.limit,
        query.offset,
      ),
    placeholderData: keepPreviousData,
  });
  const sales = history.data?.sales ?? [];
  const total = history.data?.total_count ?? 0;
  const pages = pageCount(total);
  const open = useMemo<SaleHistoryDetail | null>(() => sales.find((d) => d.sale.id === openId) ?? null, [sales, openId]);

  const apply = (next: HistoryFilters) => {
    setFilters(next);
    setPage(0);
  };

  // A receipt's bar pattern number scanned with no box selected is searched for. A box that
  // takes typing owns its keys (the receipt search submits a scan on its own Enter), and so
  // does whatever is in the open sale.
  useEffect(() => {
    const scanner = new ScanDetector();
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const focus = document.activeElement;
      if (ownsKeys(focus as HTMLInputElement | null) || focus?.closest('[role="dialog"]')) return;
      const code = scanner.key(e.key, e.timeStamp || performance.now());
      if (!code) return;
      e.preventDefault();
      setDraft((d) => ({ ...d, search: code }));
      setFilters((f) => ({ ...f, search: code }));
      setPage(0);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <Stack gap="sm">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          apply(draft);
        }}
      >
        <Group align="flex-end" gap="sm">
          <TextInput
            label="Receipt number"
            placeholder="INV-… or scan the receipt"
            value={draft.search}
            onChange={(e) => setDraft({ ...draft, search: e.currentTarget.value })}
            data-testid="history-search"
            w={240}
          />
          <TextInput label="From" type="date" value={draft.startDate} onChange={(e) => setDraft({ ...draft, startDate: e.currentTarget.value })} data-testid="history-from" />
          <TextInput label="To" type="date" value={draft.endDate} onChange={(e) => setDraft({ ...draft, endDate: e.currentTarget.value })} data-testid="history-to" />
          <Button type="submit" data-testid="history-apply">
            Search
          </Button>
          <Button
            variant="default"
            onClick={() => {
              const none = { search: '', startDate: '', endDate: '' };
              setDraft(none);
              apply(none);
            }}
          >
            Clear
          </Button>
        </Group>
      </form>

      {history.error && (
        <Alert color="red" title="The sales history could not be loaded" data-testid="history-error">
          {errorText(history.error)}
        </Alert>
      )}

      <Table striped highlightOnHover stickyHeader>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Time</Table.Th>
            <Table.Th>Receipt</Table.Th>
            <Table.Th>Customer</Table.Th>
            <Table.Th>Cashier</Table.Th>
            <Table.Th>Payment</Table.Th>
            <Table.Th>Status</Table.Th>
            <Table.Th ta="right">Total</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {sales.map(({ sale }) => (
            <Table.Tr key={sale.id} onClick={() => setOpenId(sale.id)} style={{ cursor: 'pointer' }} data-testid="history-row">
              <Table.Td>{formatDateTime(sale.created_at)}</Table.Td>
              <Table.Td ff="monospace">{receiptNumberForSale(sale.id)}</Table.Td>
              <Table.Td>{sale.customer_name || 'Walk-in Customer'}</Table.Td>
              <Table.Td>{sale.sales_rep_name || '—'}</Table.Td>
              <Table.Td>{sale.payment_method}</Table.Td>
              <Table.Td>
                <Badge size="sm" color={STATUS_COLOUR[sale.status] ?? 'gray'}>
                  {sale.status || 'Completed'}
                </Badge>
              </Table.Td>
              <Table.Td ta="right" data-testid="history-total">
                {money(sale.total_amount)}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {!history.isPending && sales.length === 0 && !history.error && <Text c="dimmed">No sales match.</Text>}

      <Group justify="space-between">
        <Text size="sm" c="dimmed" data-testid="history-count">
          {pageLabel(page, sales.length, total)}
        </Text>
        <Group gap="xs">
          <Button size="xs" variant="default" disabled={page === 0} onClick={() => setPage((p) => Math.max(0, p - 1))}>
            Newer
          </Button>
          <Text size="sm">
            Page {Math.min(page + 1, pages)} of {pages}
          </Text>
          <Button size="xs" variant="default" disabled={page + 1 >= pages} onClick={() => setPage((p) => p + 1)}>
            Older
          </Button>
        </Group>
      </Group>

      <SaleDrawer detail={open} onClose={() => setOpenId(null)} />
      <ReceiptModal html={receipt?.html ?? null} receipt={receipt?.receipt ?? null} note={receipt?.note} onClose={() => setReceipt(null)} />
    </Stack>
  );
}
