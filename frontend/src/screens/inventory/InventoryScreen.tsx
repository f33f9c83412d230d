import { Tabs } from '@mantine/core';
import { useState } from 'react';
import { AuditLogTab } from './AuditLogTab';
import { CategoriesTab } from './CategoriesTab';
import { DeliveryTab } from './DeliveryTab';
import { ProductsTab } from './ProductsTab';
import { StockCountTab } from './StockCountTab';
import { TransfersTab } from './TransfersTab';

export function InventoryScreen() {
  const [tab, setTab] = useState<string | null>('products');
  return (
    <Tabs value={tab} onChange={setTab} keepMounted={false}>
      <Tabs.List mb="md">
        <Tabs.Tab value="products">Products</Tabs.Tab>
        <Tabs.Tab value="categories">Categories</Tabs.Tab>
        <Tabs.Tab value="count">Stock count</Tabs.Tab>
        <Tabs.Tab value="delivery">Receive delivery</Tabs.Tab>
        <Tabs.Tab value="transfers">Transfers</Tabs.Tab>
        <Tabs.Tab value="audit">Audit log</Tabs.Tab>
      </Tabs.List>
      <Tabs.Panel value="products">
        <ProductsTab />
      </Tabs.Panel>
      <Tabs.Panel value="categories">
        <CategoriesTab />
      </Tabs.Panel>
      <Tabs.Panel value="count">
        <StockCountTab />
      </Tabs.Panel>
      <Tabs.Panel value="delivery">
        <DeliveryTab />
      </Tabs.Panel>
      <Tabs.Panel value="transfers">
        <TransfersTab />
      </Tabs.Panel>
      <Tabs.Panel value="audit">
        <AuditLogTab />
      </Tabs.Panel>
    </Tabs>
  );
}
