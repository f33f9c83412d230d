// The self-checkout portal: the phone link with its QR code (drawn here, by the page itself),
// the cloud checkout link and the state of the cloud's live socket.
import { useEffect, useState } from 'react';
import { Alert, Badge, Card, CopyButton, Group, Button, Image, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import QRCode from 'qrcode';
import { GetCloudCheckoutURL, GetCloudSocketStatus } from '../api/app';
import { errorText } from '../api/action';
import { displayKeys, getDisplayLinks } from './links';

export function useQRCode(link: string): string {
  const [image, setImage] = useState('');
  useEffect(() => {
    let live = true;
    if (!link) {
      setImage('');
      return;
    }
    QRCode.toDataURL(link, { width: 240, margin: 1, errorCorrectionLevel: 'M' })
      .then((url) => live && setImage(url))
      .catch(() => live && setImage(''));
    return () => {
      live = false;
    };
  }, [link]);
  return image;
}

function LinkCard({ title, link, note, testId }: { title: string; link: string; note: string; testId: string }) {
  const qr = useQRCode(link);
  return (
    <Card withBorder padding="lg">
      <Stack gap="sm" align="center">
        <Title order={4}>{title}</Title>
        {qr ? <Image src={qr} w={240} h={240} alt={`${title} QR code`} data-testid={`${testId}-qr`} /> : <Text c="dimmed">{note}</Text>}
        <Text size="xs" c="dimmed" style={{ wordBreak: 'break-all' }} data-testid={`${testId}-link`}>
          {link || '—'}
        </Text>
        <CopyButton value={link}>
          {({ copied, copy }) => (
            <Button size="xs" variant="light" onClick={copy} disabled={!link}>
              {copied ? 'Copied' : 'Copy link'}
            </Button>
          )}
        </CopyButton>
      </Stack>
    </Card>
  );
}

export function CheckoutScreen() {
  const links = useQuery({ queryKey: displayKeys.links, queryFn: getDisplayLinks, retry: false });
  const cloud = useQuery({ queryKey: ['checkout', 'cloud-link'], queryFn: GetCloudCheckoutURL, retry: false });
  const socket = useQuery({ queryKey: ['checkout', 'socket'], queryFn: GetCloudSocketStatus, refetchInterval: 5000 });
  const connected = socket.data?.connected === true;
  return (
    <section className="screen">
      <Group justify="space-between" mb="md">
        <Title order={2}>Self-Checkout Portal</Title>
        <Badge color={connected ? 'teal' : 'gray'} data-testid="socket-status">
          {connected ? 'Cloud socket connected' : 'Cloud socket offline'}
        </Badge>
      </Group>
      {links.error && (
        <Alert color="red" mb="md">
          {errorText(links.error)}
        </Alert>
      )}
      <SimpleGrid cols={{ base: 1, md: 2 }}>
        <LinkCard
          title="In-store phone checkout"
          testId="phone"
          link={links.data?.phone ?? ''}
          note="The in-store checkout server is not running."
        />
        <LinkCard
          title="Cloud checkout"
          testId="cloud"
          link={cloud.data ?? ''}
          note={cloud.error ? errorText(cloud.error) : 'Loading…'}
        />
      </SimpleGrid>
      <Text size="sm" c="dimmed" mt="md">
        Shoppers scan the in-store code with a phone on the shop&apos;s network; their baskets arrive at the till as held carts.
      </Text>
    </section>
  );
}
