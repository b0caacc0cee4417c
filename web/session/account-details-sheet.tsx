// The account details sheet: what the service reports about the account, asked for on opening.
import { useEffect, useState } from 'preact/hooks';
import type { ApiResult } from '../app/api-request';
import { Sheet } from '../app/sheet';
import { useLocale } from '../app/locale-context';
import { fetchAccountDetails, type AccountDetails } from './account-details';

export function AccountDetailsSheet(props: { token: string; fallbackName: string; seatRegistered: boolean; onClose: () => void }) {
  const { t } = useLocale();
  const [answer, setAnswer] = useState<ApiResult<AccountDetails> | null>(null);
  useEffect(() => {
    let alive = true;
    void fetchAccountDetails(props.token).then((result) => {
      if (alive) setAnswer(result);
    });
    return () => {
      alive = false;
    };
  }, [props.token]);

  let body;
  if (answer === null) {
    body = <span class="sp-spinner" role="progressbar" aria-busy="true" data-testid="account-details-loading" />;
  } else if (!answer.ok) {
    body = (
      <p class="sp-empty" role="status" data-testid="account-details-error">
        {t('common.retry')}
      </p>
    );
  } else {
    const account = answer.data;
    const connected = account.registered || props.seatRegistered;
    body = (
      <dl class="sp-facts" data-testid="account-details">
        <dt>{t('sp.account.name')}</dt>
        <dd data-testid="account-details-name">{account.name ?? props.fallbackName}</dd>
        <dt>{t('sp.account.extension')}</dt>
        <dd class="mono" data-testid="account-details-extension">{account.extension}</dd>
        <dt>{t('sp.account.server')}</dt>
        <dd data-testid="account-details-server">
          <span
            class={connected ? 'pm-ready pm-ready--on' : 'pm-ready'}
            role="img"
            data-lit={connected ? '1' : undefined}
            aria-label={t(connected ? 'sp.account.connected' : 'sp.account.disconnected')}
          />{' '}
          {account.serverHost}
        </dd>
        {account.version !== null ? (
          <>
            <dt>{t('sp.account.version')}</dt>
            <dd data-testid="account-details-version">{account.version}</dd>
          </>
        ) : null}
      </dl>
    );
  }
  return (
    <Sheet title={t('sp.account.details')} testId="account-details-sheet" onClose={props.onClose}>
      {body}
    </Sheet>
  );
}
