// A preview of the customer display: the display page itself, as the second screen shows it.
import { Alert, Box, Group, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { displayKeys, getDisplayLinks } from './links';

export function DisplayPreviewScreen() {
  const links = useQuery({ queryKey: displayKeys.links, queryFn: getDisplayLinks, retry: false });
  const local = links.data?.local_display ?? '';
  return (
    <section className="screen">
      <Group justify="space-between" mb="sm">
        <Title order={2}>Customer display preview</Title>
        <Text size="xs" c="dimmed">
          Follows the till live
        </Text>
      </Group>
      {links.isSuccess && !local ? (
        <Alert color="yellow">The customer display server is not running.</Alert>
      ) : (
        <Box style={{ border: '1px solid var(--mantine-color-default-border)', borderRadius: 8, overflow: 'hidden', height: 'calc(100dvh - 170px)' }}>
          {local && <iframe title="Customer display" src={local} style={{ width: '100%', height: '100%', border: 0 }} data-testid="display-preview" />}
        </Box>
      )}
    </section>
  );
}
