import { describe, expect, it } from 'vitest';
import { companyInitials, companyName } from './onboarding';

describe('company name and initials', () => {
  it.each([
    [null, 'https://acme-north_team.vyn.example', 'Acme North Team'],
    ['  Stored Co  ', 'https://x.example', 'Stored Co'],
    ['', 'http://127.0.0.1:3410', '127'],
    [null, 'https://solo.example', 'Solo'],
  ])('stored %j, base %s', (stored, base, name) => {
    expect(companyName(stored, base)).toBe(name);
  });

  it.each([
    ['Acme North Team', 'AT'],
    ['Acme', 'AC'],
    ['', '?'],
    ['  x  ', 'X'],
  ])('%j -> %s', (name, initials) => {
    expect(companyInitials(name)).toBe(initials);
  });
});
