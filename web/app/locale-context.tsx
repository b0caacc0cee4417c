import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { readLocal, writeLocal } from './local-store';
import { chooseLocale, translate, type Locale, type TextValues } from '../i18n/text';
import { LOCALE_KEY } from './storage-keys';

export interface LocaleContextValue {
  locale: Locale;
  setLocale(locale: Locale): void;
  t(key: string, values?: TextValues): string;
}

const LocaleContext = createContext<LocaleContextValue | null>(null);

export function initialLocale(): Locale {
  return chooseLocale(readLocal(LOCALE_KEY), globalThis.navigator?.language);
}

export function LocaleProvider({ children }: { children: ComponentChildren }) {
  const [locale, setLocaleState] = useState<Locale>(initialLocale);
  const setLocale = useCallback((next: Locale) => {
    setLocaleState(next);
    writeLocal(LOCALE_KEY, next);
  }, []);
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
  // Brand tokens are read from the style sheet at every call, so a changed sheet shows at once.
  const value = useMemo<LocaleContextValue>(
    () => ({ locale, setLocale, t: (key, values) => translate(locale, key, values) }),
    [locale, setLocale],
  );
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleContextValue {
  const value = useContext(LocaleContext);
  if (!value) throw new Error('LocaleProvider missing');
  return value;
}
