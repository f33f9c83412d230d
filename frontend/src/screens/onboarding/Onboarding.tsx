// First run: the owner creates an account (or signs in to one), verifies the e-mail, picks or
// creates the branch this terminal serves and sets the administrator PIN, who is then
// signed in. The rules and messages live in rules.ts.
import { useState, type ReactNode } from 'react';
import {
  Alert,
  Anchor,
  Button,
  Center,
  FileInput,
  Group,
  Paper,
  PasswordInput,
  Radio,
  SegmentedControl,
  Select,
  Stack,
  Stepper,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  AutoCreateAdmin,
  CheckEmailAvailability,
  CreateTenantBranchRemote,
  DownloadBranchConfig,
  ForgotPasswordRemote,
  GetTenantBranchesRemote,
  Login,
  MarkSetupActive,
  ResendEmailVerification,
  ResetPasswordRemote,
  SaveSetupConfig,
  SignInTenant,
  SignUpTenant,
  VerifyEmailCode,
  type Branch,
  type SetupStatus,
} from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys } from '../../api/queries';
import { reportException } from '../../errors/report';
import { useSession } from '../../session/session';
import { newPinError } from '../signin/pin';
import { BUSINESS_TYPES, logoFileError, numberFrom, signInError, signUpError, type SignInValues, type SignUpValues } from './rules';

type Step = 'account' | 'verify' | 'branch' | 'pin';
const STEPS: Step[] = ['account', 'verify', 'branch', 'pin'];


/** What onboarding has learnt so far. */
interface Owner {
  tenantId: number;
  /** The branch this terminal serves, once chosen. */
  branchId: number;
  email: string;
  company: string;
  logo: string;
  businessType: string;
}

function readFile(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsDataURL(file);
  });
}

/** Fetches the branch's settings, staff and catalogue; the terminal works without them (the next sync brings them). */
async function downloadBranch(tenantId: number, branchId: number): Promise<void> {
  try {
    await DownloadBranchConfig(tenantId, branchId);
  } catch (err) {
    reportException(err);
  }
}

/** Runs one step's call, showing its failure in the back end's (or the cloud's) words. */
const useStepCall = () => useAction();

function StepError({ error }: { error: string | null }) {
  return error ? (
    <Alert color="red" data-testid="onboarding-error">
      {error}
    </Alert>
  ) : null;
}

// ---- 1. account ---------------------------------------------------------------------------

function AccountStep({ onDone }: { onDone: (owner: Owner, verify: boolean) => void }) {
  const [mode, setMode] = useState<'sign-up' | 'sign-in' | 'forgot'>('sign-up');
  const { busy, error, setError, run } = useStepCall();
  const signUp = useForm<SignUpValues>({
    initialValues: { company: '', email: '', password: '', logo: '', businessType: 'retail', trap: '' },
    validate: (v) => {
      const m = signUpError(v);
      return m ? { form: m } : {};
    },
  });
  const signIn = useForm<SignInValues>({
    initialValues: { email: '', password: '' },
    validate: (v) => {
      const m = signInError(v);
      return m ? { form: m } : {};
    },
  });
  const [logoName, setLogoName] = useState<File | null>(null);
  const [reset, setReset] = useState({ sent: false, code: '', password: '', done: false });

  const pickLogo = async (file: File | null) => {
    setLogoName(file);
    signUp.setFieldValue('logo', '');
    if (!file) return;
    const bad = logoFileError(file);
    if (bad) {
      setError(bad);
      setLogoName(null);
      return;
    }
    setError(null);
    signUp.setFieldValue('logo', await readFile(file));
  };

  const submitSignUp = (v: SignUpValues) =>
    run(async () => {
      const email = v.email.trim();
      const free = await CheckEmailAvailability(email);
      if (free && free.available === false) throw new Error('An account with this email address already exists. Sign in instead.');
      const answer = await SignUpTenant(v.company.trim(), email, v.password, v.logo, v.businessType, v.trap);
      onDone({ tenantId: numberFrom(answer, 'tenant_id'), branchId: 0, email, company: v.company.trim(), logo: v.logo, businessType: v.businessType }, true);
    });

  const submitSignIn = (v: SignInValues) =>
    run(async () => {
      const email = v.email.trim();
      const answer = await SignInTenant(email, v.password);
      const company = typeof answer.company_name === 'string' ? answer.company_name : '';
      onDone({ tenantId: numberFrom(answer, 'tenant_id'), branchId: 0, email, company, logo: '', businessType: '' }, answer.email_verified === false);
    });

  const formError = (mode === 'sign-up' ? signUp.errors.form : signIn.errors.form) as string | undefined;

  return (
    <Stack>
      <SegmentedControl
        value={mode === 'forgot' ? 'sign-in' : mode}
        onChange={(v) => {
          setMode(v as 'sign-up' | 'sign-in');
          setError(null);
        }}
        data={[
          { value: 'sign-up', label: 'Create an account' },
          { value: 'sign-in', label: 'Sign in' },
        ]}
      />
      {mode === 'sign-up' && (
        <form noValidate onSubmit={signUp.onSubmit((v) => void submitSignUp(v))}>
          <Stack gap="sm">
            <TextInput label="Company name" {...signUp.getInputProps('company')} />
            <TextInput label="Email" type="email" autoComplete="email" {...signUp.getInputProps('email')} />
            <PasswordInput label="Password" description="At least 8 characters" autoComplete="new-password" {...signUp.getInputProps('password')} />
            <FileInput label="Company logo" accept="image/*" value={logoName} onChange={(f) => void pickLogo(f)} placeholder="Choose an image" clearable />
            <Select label="Type of business" data={BUSINESS_TYPES} allowDeselect={false} {...signUp.getInputProps('businessType')} />
            {/* Left empty by people; the cloud refuses sign-ups that fill it. */}
            <input
              type="text"
              name="company_title"
              tabIndex={-1}
              autoComplete="off"
              aria-hidden="true"
              className="trap-field"
              value={signUp.values.trap}
              onChange={(e) => signUp.setFieldValue('trap', e.currentTarget.value)}
            />
            {formError && <Alert color="red">{formError}</Alert>}
            <StepError error={error} />
            <Button type="submit" loading={busy}>
              Create account
            </Button>
          </Stack>
        </form>
      )}
      {mode === 'sign-in' && (
        <form noValidate onSubmit={signIn.onSubmit((v) => void submitSignIn(v))}>
          <Stack gap="sm">
            <TextInput label="Email" type="email" autoComplete="email" {...signIn.getInputProps('email')} />
            <PasswordInput label="Password" autoComplete="current-password" {...signIn.getInputProps('password')} />
            {formError && <Alert color="red">{formError}</Alert>}
            <StepError error={error} />
            <Button type="submit" loading={busy}>
              Sign in
            </Button>
            <Anchor component="button" type="button" size="sm" onClick={() => setMode('forgot')}>
              Forgot password?
            </Anchor>
          </Stack>
        </form>
      )}
      {mode === 'forgot' && (
        <Stack gap="sm">
          <TextInput label="Email" type="email" {...signIn.getInputProps('email')} />
          {!reset.sent ? (
            <Button loading={busy} onClick={() => void run(async () => {
              await ForgotPasswordRemote(signIn.values.email.trim());
              setReset((r) => ({ ...r, sent: true }));
            })}>
              Send a reset code
            </Button>
          ) : reset.done ? (
            <Alert color="teal">Your password was changed. Sign in with the new one.</Alert>
          ) : (
            <>
              <TextInput label="Code from the email" value={reset.code} onChange={(e) => setReset({ ...reset, code: e.currentTarget.value })} />
              <PasswordInput label="New password" value={reset.password} onChange={(e) => setReset({ ...reset, password: e.currentTarget.value })} />
              <Button loading={busy} onClick={() => void run(async () => {
                await ResetPasswordRemote(signIn.values.email.trim(), reset.code, reset.password);
                setReset((r) => ({ ...r, done: true }));
              })}>
                Set the new password
              </Button>
            </>
          )}
          <StepError error={error} />
          <Anchor component="button" type="button" size="sm" onClick={() => setMode('sign-in')}>
            Back to sign in
          </Anchor>
        </Stack>
      )}
    </Stack>
  );
}

// ---- 2. verify ----------------------------------------------------------------------------

function VerifyStep({ email, onDone }: { email: string; onDone: () => void }) {
  const [code, setCode] = useState('');
  const [resent, setResent] = useState(false);
  const { busy, error, run } = useStepCall();
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        void run(async () => {
          await VerifyEmailCode(email, code);
          onDone();
        });
      }}
    >
      <Stack gap="sm">
        <Text>
          We sent a code to <b>{email}</b>. Enter it to verify your email address.
        </Text>
        <TextInput label="Verification code" value={code} onChange={(e) => setCode(e.currentTarget.value)} autoComplete="one-time-code" />
        <StepError error={error} />
        {resent && <Text size="sm" c="dimmed">A new code is on its way.</Text>}
        <Group justify="space-between">
          <Anchor component="button" type="button" size="sm" onClick={() => void run(async () => {
            await ResendEmailVerification(email);
            setResent(true);
          })}>
            Send the code again
          </Anchor>
          <Button type="submit" loading={busy} disabled={!code.trim()}>
            Verify
          </Button>
        </Group>
      </Stack>
    </form>
  );
}

// ---- 3. branch ----------------------------------------------------------------------------

function BranchStep({ owner, onDone }: { owner: Owner; onDone: (branchId: number) => void }) {
  const branches = useQuery({ queryKey: ['onboarding', 'branches', owner.tenantId], queryFn: () => GetTenantBranchesRemote(owner.tenantId) });
  const [choice, setChoice] = useState<string>('');
  const [newName, setNewName] = useState('');
  const { busy, error, run } = useStepCall();
  const list = branches.data ?? [];
  const creating = choice === 'new' || (branches.isSuccess && list.length === 0);

  const bind = (b: Branch) =>
    run(async () => {
      await SaveSetupConfig(owner.tenantId, b.id, b.name, '', owner.company, owner.logo, owner.businessType);
      await downloadBranch(owner.tenantId, b.id);
      onDone(b.id);
    });

  return (
    <Stack gap="sm">
      <Text>Which branch does this terminal serve?</Text>
      {branches.error && <Alert color="red">{errorText(branches.error)}</Alert>}
      <Radio.Group value={creating ? 'new' : choice} onChange={setChoice}>
        <Stack gap={6}>
          {list.map((b) => (
            <Radio key={b.id} value={String(b.id)} label={b.name} />
          ))}
          <Radio value="new" label="Create a new branch" />
        </Stack>
      </Radio.Group>
      {creating && <TextInput label="Branch name" value={newName} onChange={(e) => setNewName(e.currentTarget.value)} />}
      <StepError error={error} />
      <Button
        loading={busy}
        disabled={creating ? !newName.trim() : !choice}
        onClick={() => {
          if (creating) {
            void run(async () => {
              const b = await CreateTenantBranchRemote(owner.tenantId, newName.trim(), false);
              await bind(b);
            });
          } else {
            const b = list.find((x) => String(x.id) === choice);
            if (b) void bind(b);
          }
        }}
      >
        Use this branch
      </Button>
    </Stack>
  );
}

// ---- 4. administrator PIN ---------------------------------------------------------------

function PinStep({ owner }: { owner: Owner }) {
  const session = useSession();
  const queryClient = useQueryClient();
  const form = useForm({
    initialValues: { pin: '', again: '' },
    validate: {
      pin: (v) => newPinError(v),
      again: (v, all) => (v.trim() === all.pin.trim() ? null : 'The two PINs differ'),
    },
  });
  const { busy, error, run } = useStepCall();
  const finish = (pin: string) =>
    run(async () => {
      await downloadBranch(owner.tenantId, owner.branchId);
      // While the set-up is open the administrator is made when the organisation has none;
      // one that came down with the staff keeps its PIN, which is then the one to enter.
      // The PIN is proven by signing in before the terminal goes live, so a wrong one can be
      // tried again here.
      const admin = await AutoCreateAdmin(pin);
      const user = await Login(admin.id, pin);
      await MarkSetupActive();
      queryClient.setQueryData<SetupStatus | null>(keys.setupStatus, (s) => ({ ...(s ?? {}), is_setup: true, is_active: true }));
      void queryClient.invalidateQueries({ queryKey: keys.tenantConfig });
      session.signIn(user);
    });
  return (
    <form onSubmit={form.onSubmit((v) => void finish(v.pin.trim()))}>
      <Stack gap="sm">
        <Text>Set the administrator PIN. You sign in at the till with it.</Text>
        <Text size="sm" c="dimmed">
          If your organisation already has an administrator, enter that administrator&apos;s PIN.
        </Text>
        <PasswordInput label="Administrator PIN" inputMode="numeric" autoComplete="off" {...form.getInputProps('pin')} />
        <PasswordInput label="PIN again" inputMode="numeric" autoComplete="off" {...form.getInputProps('again')} />
        <StepError error={error} />
        <Button type="submit" loading={busy}>
          Finish set-up
        </Button>
      </Stack>
    </form>
  );
}

// ---- the flow ---------------------------------------------------------------------------

export function Onboarding({ status }: { status: SetupStatus | null }) {
  // A terminal bound to its branch whose PIN was never set resumes at the PIN.
  const resumed = !!status?.is_setup;
  const [step, setStep] = useState<Step>(resumed ? 'pin' : 'account');
  const [owner, setOwner] = useState<Owner>({
    tenantId: status?.tenant_id ?? 0,
    branchId: status?.branch_id ?? 0,
    email: '',
    company: status?.company_name ?? '',
    logo: '',
    businessType: status?.business_type ?? '',
  });

  let body: ReactNode;
  if (step === 'account') {
    body = (
      <AccountStep
        onDone={(o, verify) => {
          setOwner(o);
          setStep(verify ? 'verify' : 'branch');
        }}
      />
    );
  } else if (step === 'verify') {
    body = <VerifyStep email={owner.email} onDone={() => setStep('branch')} />;
  } else if (step === 'branch') {
    body = (
      <BranchStep
        owner={owner}
        onDone={(branchId) => {
          setOwner((o) => ({ ...o, branchId }));
          setStep('pin');
        }}
      />
    );
  } else {
    body = <PinStep owner={owner} />;
  }

  return (
    <Center mih="100dvh" p="md">
      <Paper withBorder p="xl" w={560} maw="100%">
        <Stack>
          <Group gap="sm">
            <img src="./logo.svg" alt="" width={32} height={32} />
            <Title order={3}>Set up this terminal</Title>
          </Group>
          <Stepper active={STEPS.indexOf(step)} size="xs" wrap={false} allowNextStepsSelect={false}>
            <Stepper.Step label="Account" />
            <Stepper.Step label="Verify email" />
            <Stepper.Step label="Branch" />
            <Stepper.Step label="Admin PIN" />
          </Stepper>
          {body}
        </Stack>
      </Paper>
    </Center>
  );
}
