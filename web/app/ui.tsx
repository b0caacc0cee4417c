// Shared view elements: banner, brand symbol and lockup, top bars, product footer.
import type { ComponentChildren } from 'preact';
import { useLocale } from './locale-context';
import { readBrand } from '../i18n/text';
import { BUILD_VERSION } from './build-config';
import { hostBridge } from './host-bridge-contract';
import { Icon } from './icons';

export type BannerTone = 'ok' | 'info' | 'bad' | 'warn';

export function Banner(props: { tone: BannerTone; glyph?: string; title?: string; text?: string; action?: ComponentChildren; testId?: string }) {
  const glyph = props.glyph ?? (props.tone === 'ok' ? 'check' : props.tone === 'info' ? 'info' : 'alert');
  return (
    <div class={`sp-banner sp-banner--${props.tone}`} role={props.tone === 'bad' ? 'alert' : 'status'} data-testid={props.testId}>
      <Icon name={glyph} size={18} />
      <div class="sp-banner-body">
        {props.title ? <div class="sp-banner-title">{props.title}</div> : null}
        {props.text ? <div class="sp-banner-text">{props.text}</div> : null}
      </div>
      {props.action}
    </div>
  );
}

export function BrandSymbol({ size = 20 }: { size?: number }) {
  return (
    <span class="sp-symbol" aria-hidden="true">
      <img class="sp-on-light" src="./brand/symbol.svg" width={size} height={size} alt="" draggable={false} />
      <img class="sp-on-dark" src="./brand/symbol-on-dark.svg" width={size} height={size} alt="" draggable={false} />
    </span>
  );
}

export function BrandLockup({ size = 'md' }: { size?: 'sm' | 'md' | 'lg' }) {
  const { t } = useLocale();
  return (
    <span class={`sp-lockup sp-lockup--${size}`} role="img" aria-label={t('sp.brand.appName')}>
      <img class="sp-on-light" src="./brand/wordmark-light.svg" alt="" draggable={false} />
      <img class="sp-on-dark" src="./brand/wordmark-dark.svg" alt="" draggable={false} />
      <span class="sp-lockup-vyn" aria-hidden="true">
        {readBrand().productLabel}
      </span>
    </span>
  );
}

export function TopBar(props: { title?: string; profile?: ComponentChildren; trailing?: ComponentChildren }) {
  return (
    <header class="pm-top">
      {props.profile}
      {props.title ? <h1 class="pm-top-title">{props.title}</h1> : <span class="pm-top-fill" />}
      {props.trailing ? <span class="pm-top-trailing">{props.trailing}</span> : null}
    </header>
  );
}

export function SubPageHeader(props: { title: string; backLabel: string; onBack: () => void; trailing?: ComponentChildren }) {
  return (
    <header class="pm-top pm-top--sub">
      <button type="button" class="sp-iconbtn pm-btn pm-btn--ghost pm-btn--icon" data-testid="softphone-back" aria-label={props.backLabel} title={props.backLabel} onClick={props.onBack}>
        <Icon name="chevronLeft" />
      </button>
      <h1 class="pm-top-title">{props.title}</h1>
      {props.trailing ? <span class="pm-top-trailing">{props.trailing}</span> : null}
    </header>
  );
}

/** The host application's version inside the host, the build's version outside. */
function useAppVersion(): string | null {
  const bridge = hostBridge();
  if (!bridge) return BUILD_VERSION;
  return typeof bridge.version === 'string' && bridge.version !== '' ? bridge.version : null;
}

export function ProductFooter({ variant }: { variant: 'signin' | 'plain' }) {
  const version = useAppVersion();
  const name = readBrand().name;
  return (
    <footer class={variant === 'signin' ? 'oui-product-footer auth-footer' : 'oui-product-footer'} data-testid={variant === 'signin' ? 'auth-footer' : 'shell-footer'}>
      <span class="oui-product-footer-product" data-testid="shell-footer-version">
        {version ? `${name} v${version}` : name}
      </span>
    </footer>
  );
}

export function Spinner() {
  return <span class="sp-spinner" aria-hidden="true" />;
}
