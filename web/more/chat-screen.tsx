// The chats tab: the messages page (conversations with colleagues, a thread view, sending and
// new conversations) where the service offers messaging, else the assistant chat page.
import { Fragment, type ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { Banner, Spinner, SubPageHeader, TopBar } from '../app/ui';
import { useStore } from '../app/use-store';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { clockTime } from '../people/format';
import type { PeopleDirectory } from '../people/people-directory';
import type { Colleague } from '../people/presence';
import { PresenceIcon } from '../people/presence-icon';
import { chatDayLabel, dayBreaks, membersLine, threadNumber, threadTitle, type ChatMember, type ChatMessage, type ChatThread } from './chat-records';
import type { ChatStore } from './chat-store';
import './chat.css';

const timeOf = (at: string, locale: 'en' | 'pt-BR'): string => {
  const ms = Date.parse(at);
  return Number.isFinite(ms) ? clockTime(ms, locale) : '';
};

function ThreadRow({ thread, people, onOpen }: { thread: ChatThread; people: PeopleDirectory; onOpen(): void }) {
  const { t, locale } = useLocale();
  const title = threadTitle(thread);
  const number = threadNumber(thread);
  const presence = thread.peer.extension ? people.byNumber(thread.peer.extension)?.presence ?? null : null;
  return (
    <li>
      <button type="button" class="pp-row ch-row" data-thread={thread.id} onClick={onOpen}>
        <span class="pp-avatar-wrap">
          <Avatar name={title || number} size={40} />
          {presence ? <PresenceIcon word={presence} /> : null}
        </span>
        <span class="pp-row-text">
          <span class="pp-row-name">
            {title}
            {thread.unread > 0 ? (
              <span class="ch-unread" aria-label={t('sp.chat.unread.a11y', { count: thread.unread })}>
                {thread.unread}
              </span>
            ) : null}
          </span>
          <span class="pp-row-meta">{thread.kind === 'group' ? t('softphone.chat.group', { name: membersLine(thread) }) : (thread.lastText ?? '')}</span>
        </span>
        <span class="pp-row-time">{timeOf(thread.lastEventAt, locale)}</span>
      </button>
    </li>
  );
}

function ThreadView({ store, thread, onBack }: { store: ChatStore; thread: ChatThread; onBack(): void }) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const log = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current = true;
    setMessages([]);
    setLoading(true);
    void store.messages(thread.id).then((result) => {
      if (!current) return;
      if (result.ok) setMessages(result.data);
      setLoading(false);
    });
    void store.markRead(thread.id);
    return () => {
      current = false;
    };
  }, [thread.id]);

  useEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages]);

  const send = async (body: string, threadId: string) => {
    setSending(true);
    const result = await store.send(threadId, body);
    setSending(false);
    if (result.ok) {
      if (threadId === thread.id) setMessages((old) => [...old, result.data]);
    } else {
      toasts.error(t('softphone.chat.sendFailed'), { retry: () => void send(body, threadId) });
    }
  };
  const submit = (event: Event) => {
    event.preventDefault();
    const body = text.trim();
    if (body === '' || sending) return;
    setText('');
    void send(body, thread.id);
  };

  const words = { today: t('sp.chat.today'), yesterday: t('softphone.history.yesterday') };
  const breaks = dayBreaks(messages, (at) => chatDayLabel(at, locale, words, Date.now()));
  const members = thread.kind === 'group' ? membersLine(thread) : '';
  return (
    <section class="ch-thread" data-testid="softphone-chat-thread" data-thread={thread.id}>
      <SubPageHeader title={threadTitle(thread)} backLabel={t('softphone.back')} onBack={onBack} />
      {members ? <p class="sp-note ch-members">{members}</p> : null}
      <div class="ch-log" role="log" aria-live="polite" ref={log} data-testid="softphone-chat-log">
        {loading ? null : messages.length === 0 ? (
          <p class="sp-empty-text">{t('softphone.chat.emptyThread')}</p>
        ) : (
          messages.map((m, i) => (
            <Fragment key={`${m.id}-${i}`}>
              {breaks[i] !== null ? <p class="ch-day">{breaks[i]}</p> : null}
              <div class={m.direction === 'out' ? 'pm-bubble pm-bubble--me' : 'pm-bubble pm-bubble--them'} data-message={m.id}>
                <span class="ch-text">{m.text}</span>
                <span class="ch-time">{timeOf(m.at, locale)}</span>
              </div>
            </Fragment>
          ))
        )}
      </div>
      <Compose value={text} placeholder={t('softphone.chat.placeholder')} disabled={false} busy={sending} onInput={setText} onSubmit={submit} />
    </section>
  );
}

function Compose(props: { value: string; placeholder: string; disabled: boolean; busy: boolean; onInput(v: string): void; onSubmit(e: Event): void }) {
  const { t } = useLocale();
  return (
    <form class="ch-compose" onSubmit={props.onSubmit}>
      <input
        type="text"
        aria-label={props.placeholder}
        placeholder={props.placeholder}
        value={props.value}
        disabled={props.disabled}
        data-testid="softphone-chat-input"
        onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
      />
      <button type="submit" class="pm-btn pm-btn--primary" disabled={props.disabled || props.busy || props.value.trim() === ''}>
        {t('sp.chat.send')}
      </button>
    </form>
  );
}

/** Group mode keeps its selection and subject across openings until a group is created. */
interface GroupDraft {
  selected: string[];
  subject: string;
}

function NewConversationSheet(props: {
  mode: 'direct' | 'group';
  colleagues: readonly Colleague[];
  draft: GroupDraft;
  setDraft(d: GroupDraft): void;
  setMode(m: 'direct' | 'group'): void;
  onClose(): void;
  onDirect(c: Colleague): void;
  onGroup(): void;
}) {
  const { t } = useLocale();
  const group = props.mode === 'group';
  const toggle = (number: string) => {
    const selected = props.draft.selected.includes(number) ? props.draft.selected.filter((n) => n !== number) : [...props.draft.selected, number];
    props.setDraft({ ...props.draft, selected });
  };
  return (
    <Sheet title={t(group ? 'softphone.chat.newGroup' : 'softphone.chat.new')} testId="softphone-sheet-chat-new" tall onClose={props.onClose}>
      {group ? (
        <label class="sp-field">
          {t('softphone.chat.subject')}
          <input type="text" value={props.draft.subject} onInput={(e) => props.setDraft({ ...props.draft, subject: (e.currentTarget as HTMLInputElement).value })} />
        </label>
      ) : (
        <button type="button" class="pm-btn pm-btn--tonal" onClick={() => props.setMode('group')}>
          {t('softphone.chat.newGroup')}
        </button>
      )}
      <ul class="pp-list ch-colleagues">
        {props.colleagues.map((c) => {
          const pressed = props.draft.selected.includes(c.number);
          return (
            <li key={c.extensionId}>
              <button
                type="button"
                class="pp-row"
                aria-pressed={group ? pressed : undefined}
                data-colleague={c.number}
                onClick={() => (group ? toggle(c.number) : props.onDirect(c))}
              >
                <Avatar name={c.displayName || c.number} size={32} />
                <span class="pp-row-text">
                  <span class="pp-row-name">{c.displayName || c.number}</span>
                  <span class="pp-row-meta">{c.number}</span>
                </span>
                {group && pressed ? <Icon name="check" size={18} /> : null}
              </button>
            </li>
          );
        })}
      </ul>
      {group ? (
        <div class="sp-sheet-actions">
          <button type="button" class="pm-btn pm-btn--ghost" onClick={props.onClose}>
            {t('softphone.dialer.cancel')}
          </button>
          <button type="button" class="pm-btn pm-btn--primary" disabled={props.draft.selected.length === 0} onClick={props.onGroup}>
            {t('softphone.chat.createGroup')}
          </button>
        </div>
      ) : null}
    </Sheet>
  );
}

const memberOf = (c: Colleague): ChatMember => ({ extension: c.number, displayName: c.displayName });

export function MessagesPage({ store, people, profile }: { store: ChatStore; people: PeopleDirectory; profile: ComponentChildren }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const state = useStore(store, (s) => s.state);
  useStore(people, (p) => p.state);
  const [open, setOpen] = useState<ChatThread | null>(null);
  const [sheet, setSheet] = useState<'none' | 'direct' | 'group'>('none');
  const [draft, setDraft] = useState<GroupDraft>({ selected: [], subject: '' });
  const colleagues = people.colleagues ?? [];

  const startDirect = async (c: Colleague) => {
    setSheet('none');
    const result = await store.openPeer(c.number);
    if (!result.ok || result.data === '') {
      toasts.error(t('softphone.chat.peerFailed'));
      return;
    }
    const member = memberOf(c);
    setOpen({ id: result.data, kind: 'direct', subject: null, members: [member], peer: member, lastEventAt: new Date().toISOString(), lastText: null, unread: 0 });
  };
  const startGroup = async () => {
    if (draft.selected.length === 0) return;
    setSheet('none');
    const subject = draft.subject.trim() || null;
    const result = await store.createGroup(draft.selected, subject);
    if (!result.ok || result.data === '') {
      toasts.error(t('softphone.chat.groupFailed'));
      return;
    }
    const members = colleagues.filter((c) => draft.selected.includes(c.number)).map(memberOf);
    setDraft({ selected: [], subject: '' });
    setOpen({ id: result.data, kind: 'group', subject, members, peer: { extension: '', displayName: '' }, lastEventAt: new Date().toISOString(), lastText: null, unread: 0 });
  };

  if (open) return <ThreadView store={store} thread={open} onBack={() => setOpen(null)} />;

  let body: ComponentChildren;
  if (state.threads.length === 0 && state.status === 'loading') {
    body = (
      <div class="sp-banner sp-banner--info" role="status" data-testid="softphone-chat-loading">
        <Icon name="chats" size={18} />
        <Spinner />
        <span>{t('softphone.chat.loading')}</span>
      </div>
    );
  } else if (state.threads.length === 0 && state.status === 'error') {
    body = (
      <Banner
        tone="bad"
        title={t('softphone.chat.failed')}
        testId="softphone-chat-error"
        action={
          <button type="button" class="pm-btn pm-btn--primary" onClick={() => void store.reload()}>
            {t('common.retry')}
          </button>
        }
      />
    );
  } else if (state.threads.length === 0) {
    body = (
      <p class="sp-empty-text" data-testid="softphone-chat-empty">
        {t('softphone.chat.empty')}
      </p>
    );
  } else {
    body = (
      <ul class="pp-list" data-testid="softphone-chat-list">
        {state.threads.map((thread) => (
          <ThreadRow key={thread.id} thread={thread} people={people} onOpen={() => setOpen(thread)} />
        ))}
      </ul>
    );
  }
  return (
    <section class="ch-page" data-testid="softphone-chats">
      <TopBar
        title={t('sp.nav.messages')}
        profile={profile}
        trailing={
          <button type="button" class="sp-iconbtn" aria-label={t('softphone.chat.new')} data-testid="softphone-chat-new" onClick={() => setSheet('direct')}>
            <Icon name="chats" size={20} />
          </button>
        }
      />
      {body}
      {sheet !== 'none' ? (
        <NewConversationSheet
          mode={sheet}
          colleagues={colleagues}
          draft={draft}
          setDraft={setDraft}
          setMode={setSheet}
          onClose={() => setSheet('none')}
          onDirect={(c) => void startDirect(c)}
          onGroup={() => void startGroup()}
        />
      ) : null}
    </section>
  );
}

/**
 * The assistant chat page. The only assistant provider this system has is the unavailable one,
 * so the page says so and keeps its input disabled.
 */
export function AssistantPage({ profile }: { profile: ComponentChildren }) {
  const { t } = useLocale();
  return (
    <section class="ch-page" data-testid="softphone-assistant">
      <TopBar title={t('sp.nav.messages')} profile={profile} />
      <section class="ch-thread" aria-label={t('sp.chat.assistant')}>
        <div class="ch-log" role="log" aria-live="polite">
          <p class="sp-empty-text">{t('sp.ai.unavailable.callSafe')}</p>
        </div>
        <Compose value="" placeholder={t('sp.chat.placeholder')} disabled busy={false} onInput={() => undefined} onSubmit={(e) => e.preventDefault()} />
      </section>
    </section>
  );
}
