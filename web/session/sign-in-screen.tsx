// The sign-in screen: invitation (scan, paste, launch link), e-mail with discovery or a company
// address, password and two-factor code.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { apiBase, companyAddressNeeded, defaultApiBase, baseWithoutScheme, normaliseCompanyAddress } from '../app/api-base';
import { readJson } from '../app/api-request';
import { LAB_EMAIL, LAB_PASSWORD } from '../app/build-config';
import { Icon } from '../app/icons';
import { readLocal, writeLocal } from '../app/local-store';
import { Banner, BrandLockup, ProductFooter, Spinner } from '../app/ui';
import { useLocale } from '../app/locale-context';
import type { Locale } from '../i18n/text';
import { readTheme, storeTheme, type Theme } from '../app/theme';
import { CompanyResolver, type DiscoveryNotice } from './company-resolver';
import { companyHostOf, enrolmentTokenOf } from './links';
import { QrScanner } from './qr-scanner';
import type { SessionController, SignInError } from './session-controller';
import { useSession } from './use-session';
import { COMPANY_NAME_KEY, LAST_COMPANY_KEY } from '../app/storage-keys';

type Mode = 'scan' | 'paste' | 'email' | 'address' | 'password';

const ERROR_KEYS: Record<SignInError, string> = {
  rejected: 'softphone.signIn.error.rejectedBody',
  unreachable: 'softphone.signIn.unreachable',
  provision: 'softphone.signIn.error.provisionBody',
  locked: 'softphone.signIn.error.lockedBody',
  throttled: 'softphone.signIn.error.throttledBody',
  wrongAudience: 'softphone.signIn.error.wrongAudienceBody',
  server: 'softphone.signIn.error.serverBody',
  mfaInvalid: 'softphone.signIn.error.mfaInvalidBody',
  mfaEnrollment: 'softphone.signIn.error.mfaEnrollmentBody',
};

const SCAN_DELAY = 700;

interface Branding {
  logoUrl: string | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

export interface SignInProps {
  controller: SessionController;
  /** A link the host handed over; the screen takes it (`onLaunchLinkTaken`) as it shows it. */
  launchLink: string | null;
  onLaunchLinkTaken: () => void;
  meetingWaiting: boolean;
  onSubmit: () => void;
}

function suggestion(): string {
  const last = readLocal(LAST_COMPANY_KEY);
  return last ? baseWithoutScheme(last) : '';
}

export function SignInScreen({ controller, launchLink, onLaunchLinkTaken, meetingWaiting, onSubmit }: SignInProps) {
  const { t, locale, setLocale } = useLocale();
  const session = useSession(controller);
  const resolver = useMemo(() => new CompanyResolver((i, n) => globalThis.fetch(i, n)), []);
  // A build without an API base in the desktop window starts on the company's address.
  const [mode, setMode] = useState<Mode>(() => (companyAddressNeeded() && !resolver.pinned ? 'address' : 'email'));
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [paste, setPaste] = useState('');
  const [pasteInvalid, setPasteInvalid] = useState(false);
  const [address, setAddress] = useState('');
  const [addressInvalid, setAddressInvalid] = useState(false);
  const [notice, setNotice] = useState<DiscoveryNotice | null>(null);
  const [company, setCompany] = useState<{ host: string | null; name: string | null }>({ host: null, name: null });
  const [code, setCode] = useState('');
  // A launch link waiting for the user: its company base. Nothing goes there before Continue.
  const [offer, setOffer] = useState<{ link: string; base: string } | null>(null);
  const [theme, setThemeState] = useState<Theme>(readTheme);
  const [branding, setBranding] = useState<Branding>({ logoUrl: null });
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const hasDefault = defaultApiBase() !== '' || companyAddressNeeded();
  const mfa = session.mfaStep !== null;

  const copyCompany = () => {
    setCompany({ host: resolver.host, name: resolver.name });
    writeLocal(COMPANY_NAME_KEY, resolver.name, 'session');
  };

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  // The field of each step takes the focus when the step appears; a link's offer gives it to
  // Continue, and the step's field takes it back once the offer is gone.
  const card = useRef<HTMLFormElement>(null);
  const offerUp = offer !== null && !mfa;
  useEffect(() => {
    if (offerUp) card.current?.querySelector<HTMLButtonElement>('[data-testid="signin-submit"]')?.focus();
    else card.current?.querySelector<HTMLInputElement>('input')?.focus();
  }, [mode, mfa, offerUp]);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const response = await fetch(`${apiBase()}/api/public/branding`);
        if (!response.ok) return;
        const body = (await readJson(response)) as Record<string, unknown> | null;
        if (alive && body && typeof body === 'object') setBranding({ logoUrl: text(body.logoUrl) });
      } catch {
        // Branding is decoration; the defaults stay.
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  /** Links from the host, the camera or the paste field; true when accepted. */
  const handleLink = (link: string, delay: number, fromPaste: boolean): boolean => {
    const host = companyHostOf(link);
    if (!host || !resolver.pin(host)) {
      if (fromPaste) setPasteInvalid(true);
      return false;
    }
    copyCompany();
    setNotice(null);
    if (enrolmentTokenOf(link)) {
      setBusy(true);
      onSubmit();
      void controller.enroll(link).then((ok) => {
        if (!ok) setMode('email');
        setBusy(false);
      });
    } else if (delay > 0) {
      timers.current.push(setTimeout(() => setMode('email'), delay));
    } else {
      setMode('email');
    }
    return true;
  };

  // A link from outside (a mail, a web page) only names the company: the user decides.
  useEffect(() => {
    if (!launchLink) return;
    onLaunchLinkTaken();
    const host = companyHostOf(launchLink);
    const base = host ? normaliseCompanyAddress(host) : null;
    if (base) setOffer({ link: launchLink, base });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [launchLink]);

  const continueOffer = () => {
    if (!offer || busy) return;
    setOffer(null);
    handleLink(offer.link, 0, false);
  };

  const submitPassword = async (e: string, p: string) => {
    if (busy || e === '' || p === '') return;
    setBusy(true);
    onSubmit();
    await controller.signIn(e, p);
    setBusy(false);
  };

  // Lab sign-in: a loopback service and `sp_lab_login` submit the lab account at once.
  useEffect(() => {
    const lab = new URLSearchParams(location.search).has('sp_lab_login');
    if (!lab || LAB_EMAIL === '' || LAB_PASSWORD === '') return;
    if (!/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(apiBase())) return;
    setEmail(LAB_EMAIL);
    setPassword(LAB_PASSWORD);
    setMode('password');
    void submitPassword(LAB_EMAIL, LAB_PASSWORD);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const continueEmail = async () => {
    if (!email.includes('@') || busy) return;
    setBusy(true);
    setNotice(null);
    const result = await resolver.resolve(email);
    setBusy(false);
    copyCompany();
    if (result.ready) {
      setMode('password');
    } else {
      setNotice(result.notice);
      if (address === '') setAddress(suggestion());
      setMode('address');
    }
  };

  const continueAddress = () => {
    if (!resolver.pin(address)) {
      setAddressInvalid(true);
      return;
    }
    setNotice(null);
    copyCompany();
    setMode(email.includes('@') ? 'password' : 'email');
  };

  const submitMfa = async () => {
    if (busy || code.trim() === '') return;
    setBusy(true);
    onSubmit();
    await controller.submitMfa(code);
    setBusy(false);
  };

  const onFormSubmit = (event: Event) => {
    event.preventDefault();
    if (mfa) void submitMfa();
    else if (offer) continueOffer();
    else if (mode === 'paste') handleLink(paste, 0, true);
    else if (mode === 'email') void continueEmail();
    else if (mode === 'address') continueAddress();
    else if (mode === 'password') void submitPassword(email, password);
  };

  const submitDisabled =
    busy ||
    (mfa
      ? code.trim() === ''
      : offer
        ? false
        : mode === 'paste'
        ? paste === ''
        : mode === 'address'
          ? address === ''
          : mode === 'email'
            ? !email.includes('@')
            : email === '' || password === '');

  const submitLabel = mfa
    ? t('auth.mfa.continue')
    : offer
      ? t('softphone.signIn.continue')
      : mode === 'password'
      ? t('softphone.signIn')
      : busy && mode === 'email'
        ? t('softphone.signIn.lookingUp')
        : t('softphone.signIn.continue');

  const signingHost = hasDefault && !offer ? (mfa ? apiBase() : mode !== 'address' ? company.host : null) : null;
  // The company's name, once discovery named this very company.
  const offerName = offer && resolver.host === offer.base ? resolver.name : null;

  if (mode === 'scan' && !mfa && !offer) {
    return (
      <QrScanner
        onCode={(found) => handleLink(found, SCAN_DELAY, false)}
        onUseEmail={() => setMode('email')}
        onPaste={() => setMode('paste')}
      />
    );
  }

  const chooseTheme = (next: Theme) => {
    setThemeState(next);
    storeTheme(next);
  };

  const errorKind = session.signInError;
  const showError = errorKind !== null && (mode === 'password' || mfa);

  return (
    <main class="sp-signin sp-enter">
      <div class="auth-backdrop auth-backdrop--contained" data-plan="default" aria-hidden="true" />
      <form ref={card} class="sp-signin-card" onSubmit={onFormSubmit} noValidate>
        {!mfa ? (
          <button type="button" class="pm-btn pm-btn--tonal sp-signin-scan" onClick={() => setMode('scan')}>
            <Icon name="qr" size={18} />
            <span>{t('sp.onboard.scan')}</span>
          </button>
        ) : null}
        <div class="sp-signin-hero">
          {branding.logoUrl ? <img class="sp-signin-logo" src={branding.logoUrl} alt="" /> : null}
          <h1 class="sp-signin-title">
            <BrandLockup size="lg" />
          </h1>
          {signingHost ? <p class="sp-signin-host">{t('softphone.signIn.signingInTo', { host: baseWithoutScheme(signingHost) })}</p> : null}
        </div>

        {offer && !mfa ? (
          <div class="sp-signin-link" data-testid="signin-link-offer">
            <h2 class="sp-signin-link-title">{t('softphone.signIn.link.title')}</h2>
            <p class="sp-signin-link-body">{t('softphone.signIn.link.body', { host: baseWithoutScheme(offer.base) })}</p>
            {offerName ? <p class="sp-signin-company">{offerName}</p> : null}
          </div>
        ) : mfa ? (
          <div class="sp-field">
            <label for="sp-mfa">{t('softphone.mfa.title')}</label>
            <input id="sp-mfa" type="text" inputMode="numeric" autoComplete="one-time-code" value={code} autoFocus aria-describedby="sp-mfa-hint" onInput={(e) => setCode(e.currentTarget.value)} />
            <p id="sp-mfa-hint" class="sp-field-hint">{t('softphone.mfa.hint')}</p>
          </div>
        ) : mode === 'paste' ? (
          <div class="sp-field">
            <label for="sp-paste">{t('sp.desktop.qr.pasteTitle')}</label>
            <input
              id="sp-paste"
              type="text"
              inputMode="url"
              autoComplete="off"
              spellcheck={false}
              autoFocus
              value={paste}
              aria-invalid={pasteInvalid}
              aria-describedby={pasteInvalid ? 'sp-paste-error' : undefined}
              onInput={(e) => {
                setPaste(e.currentTarget.value);
                setPasteInvalid(false);
              }}
            />
            {pasteInvalid ? <p id="sp-paste-error" class="sp-field-error" role="alert">{t('sp.desktop.qr.invalid')}</p> : null}
          </div>
        ) : mode === 'email' ? (
          <div class="sp-field">
            <label for="sp-email">{t('softphone.email')}</label>
            <input id="sp-email" type="email" autoComplete="username" autoFocus value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
          </div>
        ) : mode === 'address' ? (
          <div class="sp-field">
            <label for="sp-address">{t('softphone.signIn.address')}</label>
            <input
              id="sp-address"
              type="text"
              inputMode="url"
              autoComplete="off"
              spellcheck={false}
              autoFocus
              value={address}
              aria-invalid={addressInvalid}
              aria-describedby="sp-address-hint"
              onInput={(e) => {
                setAddress(e.currentTarget.value);
                setAddressInvalid(false);
              }}
            />
            <p id="sp-address-hint" class={addressInvalid ? 'sp-field-hint sp-field-error' : 'sp-field-hint'}>
              {addressInvalid ? t('softphone.signIn.address.invalid') : t('softphone.signIn.address.hint')}
            </p>
          </div>
        ) : (
          <>
            <div class="sp-signin-summary">
              <span class="sp-signin-email">{email}</span>
              <button
                type="button"
                class="pm-btn pm-btn--ghost"
                onClick={() => {
                  setPassword('');
                  resolver.forget();
                  copyCompany();
                  setMode('email');
                }}
              >
                {t('softphone.signIn.changeEmail')}
              </button>
              {company.name ? <span class="sp-signin-company">{company.name}</span> : null}
            </div>
            <div class="sp-field">
              <label for="sp-password">{t('softphone.password')}</label>
              <div class="sp-field-row">
                <input
                  id="sp-password"
                  type={showPassword ? 'text' : 'password'}
                  autoComplete="current-password"
                  autoFocus
                  value={password}
                  aria-invalid={showError}
                  aria-describedby={showError ? 'sp-signin-error' : undefined}
                  onInput={(e) => setPassword(e.currentTarget.value)}
                />
                <button
                  type="button"
                  class="sp-iconbtn"
                  aria-label={showPassword ? t('softphone.password.hide') : t('softphone.password.show')}
                  title={showPassword ? t('softphone.password.hide') : t('softphone.password.show')}
                  onClick={() => setShowPassword(!showPassword)}
                >
                  <Icon name={showPassword ? 'eyeOff' : 'eye'} size={18} />
                </button>
              </div>
            </div>
          </>
        )}

        {notice && mode !== 'password' ? (
          <Banner tone="info" text={t(notice === 'notFound' ? 'softphone.signIn.discovery.notFound' : 'softphone.signIn.discovery.unavailable')} />
        ) : null}
        {session.sessionEnded && !errorKind ? (
          <Banner tone="info" text={t(session.forcedSessionEnd ? 'sp.session.ended' : 'softphone.signIn.sessionEnded')} testId="signin-session-ended" />
        ) : null}
        {meetingWaiting ? <Banner tone="info" text={t('softphone.signIn.meetingWaiting')} /> : null}
        {showError && errorKind ? (
          <p id="sp-signin-error" class="sp-signin-error" role="alert">
            {t(ERROR_KEYS[errorKind])}
          </p>
        ) : null}

        <button type="submit" class="pm-btn pm-btn--primary pm-btn--block" disabled={submitDisabled} data-testid="signin-submit">
          {busy ? <Spinner /> : null}
          {submitLabel}
        </button>

        {offer && !mfa ? (
          <button type="button" class="pm-btn pm-btn--ghost" data-testid="signin-link-cancel" onClick={() => setOffer(null)}>
            {t('sp.common.cancel')}
          </button>
        ) : mfa ? (
          <button
            type="button"
            class="pm-btn pm-btn--ghost"
            onClick={() => {
              setCode('');
              controller.cancelMfa();
            }}
          >
            {t('auth.mfa.back')}
          </button>
        ) : mode === 'address' ? (
          <button
            type="button"
            class="pm-btn pm-btn--ghost"
            onClick={() => {
              setNotice(null);
              setMode('email');
            }}
          >
            {t('softphone.signIn.useEmail')}
          </button>
        ) : hasDefault ? (
          <button
            type="button"
            class="pm-btn pm-btn--ghost"
            disabled={busy}
            onClick={() => {
              if (address === '') setAddress(suggestion());
              setMode('address');
            }}
          >
            {t('softphone.signIn.useAddress')}
          </button>
        ) : null}
      </form>

      <div class="sp-signin-prefs">
        <div role="group" aria-label={t('auth.prefs.language')} class="sp-seg">
          {(['en', 'pt-BR'] as Locale[]).map((l) => (
            <button key={l} type="button" class="sp-seg-btn" aria-pressed={locale === l} lang={l} onClick={() => setLocale(l)}>
              {l === 'en' ? 'EN' : 'PT'}
            </button>
          ))}
        </div>
        <div role="group" aria-label={t('theme.label')} class="sp-seg">
          {(
            [
              ['dark', 'moon', 'theme.dark'],
              ['light', 'sun', 'theme.light'],
              ['system', 'monitor', 'theme.system'],
            ] as [Theme, string, string][]
          ).map(([value, glyph, key]) => (
            <button key={value} type="button" class="sp-seg-btn" aria-pressed={theme === value} aria-label={t(key)} title={t(key)} onClick={() => chooseTheme(value)}>
              <Icon name={glyph} size={16} />
            </button>
          ))}
        </div>
      </div>
      <ProductFooter variant="signin" />
    </main>
  );
}
