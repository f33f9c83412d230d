import { useState } from 'react';
import { Alert, Button, Group, Stack, Table, TagsInput, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { CreateCategory, DeleteCategory, UpdateCategory, type Category } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useCategories } from '../../api/queries';

interface Values {
  name: string;
  variations: string[];
}

export function CategoriesTab() {
  const categories = useCategories();
  const [editing, setEditing] = useState<Category | null>(null);
  const { busy, error, run } = useAction([keys.categories]);
  const form = useForm<Values>({
    initialValues: { name: '', variations: [] },
    validate: { name: (v) => (v.trim() ? null : 'Enter a name') },
  });

  const submit = async (v: Values) => {
    const name = v.name.trim();
    const variations = v.variations.map((x) => x.trim()).filter(Boolean);
    const ok = await run(() => (editing ? UpdateCategory(editing.id, name, variations) : CreateCategory(name, variations)));
    if (ok) {
      setEditing(null);
      form.reset();
    }
  };

  const edit = (c: Category) => {
    setEditing(c);
    form.setValues({ name: c.name, variations: c.default_variations ?? [] });
  };

  return (
    <Stack>
      <form onSubmit={form.onSubmit((v) => void submit(v))}>
        <Group align="flex-end">
          <TextInput label={editing ? `Rename ${editing.name}` : 'New category'} {...form.getInputProps('name')} data-testid="category-name" />
          <TagsInput
            label="Default variations"
            placeholder="e.g. Small, Large (Enter after each)"
            {...form.getInputProps('variations')}
            style={{ flex: 1 }}
          />
          <Button type="submit" loading={busy} data-testid="save-category">
            {editing ? 'Save' : 'Add category'}
          </Button>
          {editing && (
            <Button
              variant="default"
              onClick={() => {
                setEditing(null);
                form.reset();
              }}
            >
              Cancel
            </Button>
          )}
        </Group>
      </form>
      {error && <Alert color="red">{error}</Alert>}
      {categories.error && <Alert color="red">{errorText(categories.error)}</Alert>}
      <Table striped highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Name</Table.Th>
            <Table.Th>Default variations</Table.Th>
            <Table.Th w={180} />
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {(categories.data ?? []).map((c) => (
            <Table.Tr key={c.id} data-testid="category-row">
              <Table.Td>{c.name}</Table.Td>
              <Table.Td>
                <Text size="sm" c="dimmed">
                  {(c.default_variations ?? []).join(', ') || '—'}
                </Text>
              </Table.Td>
              <Table.Td>
                <Group gap="xs">
                  <Button size="xs" variant="default" onClick={() => edit(c)}>
                    Edit
                  </Button>
                  <Button
                    size="xs"
                    variant="light"
                    color="red"
                    onClick={() => {
                      if (window.confirm(`Delete the category ${c.name}?`)) void run(() => DeleteCategory(c.id));
                    }}
                  >
                    Delete
                  </Button>
                </Group>
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {categories.data?.length === 0 && <Text c="dimmed">No categories yet.</Text>}
    </Stack>
  );
}
