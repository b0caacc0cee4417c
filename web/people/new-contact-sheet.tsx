// Creates one of the user's own contacts; opened empty from the Team tab or with a number.
import { useState } from 'preact/hooks';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { useLocale } from '../app/locale-context';
import type { OwnContacts } from './own-contacts';
import { canSaveContact } from './team-lists';

export function NewContactSheet({ own, number, onClose }: { own: OwnContacts; number: string; onClose: () => void }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const [fields, setFields] = useState({ name: '', number, email: '', company: '' });
  const [saving, setSaving] = useState(false);
  const save = async () => {
    if (saving || !canSaveContact(fields.name, fields.number)) return;
    setSaving(true);
    const ok = await own.create(fields.name, fields.number, fields.email, fields.company);
    setSaving(false);
    if (ok) {
      toasts.success(t('sp.contacts.saved'));
      onClose();
    } else toasts.error(t('sp.settings.saveFailed'), { retry: () => save() });
  };
  const field = (id: 'name' | 'number' | 'email' | 'company', type: string) => (
    <label>
      {t(`sp.contacts.field.${id}`)}
      <input
        type={type}
        inputMode={id === 'number' ? 'tel' : undefined}
        data-testid={`softphone-contact-${id}`}
        value={fields[id]}
        onInput={(event) => {
          const value = (event.currentTarget as HTMLInputElement).value;
          setFields((old) => ({ ...old, [id]: value }));
        }}
      />
    </label>
  );
  return (
    <Sheet title={t('sp.contacts.new')} testId="softphone-sheet-new-contact" onClose={onClose}>
      <form
        class="pp-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        {field('name', 'text')}
        {field('number', 'tel')}
        {field('email', 'email')}
        {field('company', 'text')}
        <div class="sp-sheet-actions">
          <button type="submit" class="pm-btn pm-btn--primary" data-testid="softphone-contact-save" disabled={saving || !canSaveContact(fields.name, fields.number)}>
            {t('sp.meet.save')}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
