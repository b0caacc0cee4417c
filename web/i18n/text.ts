// The text layer: language choice, lookup with fallback, and placeholder filling.
import en from './en.json';
import ptBR from './pt-BR.json';

export type Locale = 'en' | 'pt-BR';
export type TextTable = Readonly<Record<string, string>>;
export type TextValues = Readonly<Record<string, string | number>>;

export const TABLES: Readonly<Record<Locale, TextTable>> = { en, 'pt-BR': ptBR };
export const LANGUAGE_NAMES: Readonly<Record<Locale, string>> = { en: 'English', 'pt-BR': 'Português (Brasil)' };

export function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'pt-BR';
}

/** Stored choice first, then the navigator's language (any Portuguese reads as pt-BR). */
export function chooseLocale(stored: string | null, navigatorLanguage: string | undefined): Locale {
  if (isLocale(stored)) return stored;
  return (navigatorLanguage ?? '').toLowerCase().startsWith('pt') ? 'pt-BR' : 'en';
}

export interface BrandValues {
  name: string;
  ownerName: string;
  ownerUrl: string;
  productLabel: string;
}

/** One enclosing pair of quotes is removed from a custom property's value. */
export function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v[v.length - 1] === v[0]) return v.slice(1, -1);
  return v;
}

export function readBrand(doc: Document | undefined = globalThis.document): BrandValues {
  if (!doc?.documentElement || typeof getComputedStyle !== 'function') return { name: '', ownerName: '', ownerUrl: '', productLabel: '' };
  const style = getComputedStyle(doc.documentElement);
  const read = (name: string) => unquote(style.getPropertyValue(name));
  return {
    name: read('--sp-brand-name'),
    ownerName: read('--sp-brand-owner-name'),
    ownerUrl: read('--sp-brand-owner-url'),
    productLabel: read('--sp-brand-product-label'),
  };
}

let drawingBrand: BrandValues | null = null;

/**
 * The brand tokens once per drawing: every text of a screen needs them, and each computed-style
 * read after a DOM change makes the engine work out the styles again. The values are dropped at
 * the end of the current task's microtasks, so a later drawing reads them afresh.
 */
export function brandOfThisDrawing(): BrandValues {
  if (drawingBrand) return drawingBrand;
  const brand = readBrand();
  drawingBrand = brand;
  queueMicrotask(() => {
    drawingBrand = null;
  });
  return brand;
}

export function fillPlaceholders(text: string, values: TextValues): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function translate(locale: Locale, key: string, values: TextValues = {}, brand?: BrandValues): string {
  const text = TABLES[locale][key] ?? TABLES.en[key] ?? key;
  // Only texts that name the brand read it: a computed-style read while a drawing is under way
  // makes the engine work out the styles of the changed rows inside the script.
  if (!text.includes('{brand}') && !text.includes('{owner}')) return fillPlaceholders(text, values);
  const b = brand ?? brandOfThisDrawing();
  const owner = b.ownerName !== '' && b.ownerUrl !== '' ? b.ownerName : '';
  return fillPlaceholders(text, { brand: b.name, owner, ...values });
}

/** Placeholder names of a text, sorted. */
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1] as string))].sort();
}
