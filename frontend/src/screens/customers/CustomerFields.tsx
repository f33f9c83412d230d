// The customer form's fields, shared by the directory and the till's quick add.
import { Group, Select, Stack, Textarea, TextInput } from '@mantine/core';
import { useForm, type UseFormReturnType } from '@mantine/form';
import { customerFormValues, validateCustomerForm, type CustomerFormValues } from './customerForm';

export const useCustomerForm = () =>
  useForm<CustomerFormValues>({ initialValues: customerFormValues(null), validate: validateCustomerForm });

export function CustomerFields({ form, compact = false }: { form: UseFormReturnType<CustomerFormValues>; compact?: boolean }) {
  return (
    <Stack gap="sm">
      <TextInput label="Name" data-autofocus {...form.getInputProps('name')} data-testid="customer-name" />
      <TextInput label="Phone" type="tel" {...form.getInputProps('phone')} data-testid="customer-phone" />
      <TextInput label="Email" type="email" {...form.getInputProps('email')} data-testid="customer-email" />
      {!compact && (
        <>
          <Group grow>
            <Select
              label="Gender"
              data={[
                { value: '', label: 'Not given' },
                { value: 'female', label: 'Female' },
                { value: 'male', label: 'Male' },
              ]}
              allowDeselect={false}
              {...form.getInputProps('gender')}
            />
            <TextInput label="Birthday" placeholder="MM-DD" {...form.getInputProps('birthday')} />
          </Group>
          <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
        </>
      )}
    </Stack>
  );
}
