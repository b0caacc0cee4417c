import { describe, expect, it } from 'vitest';
import { ownStatusBody, readOwnStatus } from './own-status';

describe('own status record', () => {
  it.each([
    [{ status: 'away' }, { status: 'away', until: null }],
    [{ status: ' lunch ', until: ' 2026-12-13T18:00:00Z ' }, { status: 'lunch', until: '2026-12-13T18:00:00Z' }],
    [{ status: { status: 'business_trip', statusUntil: '2026-12-20' } }, { status: 'business_trip', until: '2026-12-20' }],
    [{ status: { status: 'dnd', until: '', statusUntil: 'x' } }, { status: 'dnd', until: 'x' }],
    [{ status: 'busy', dnd: true }, { status: 'dnd', until: null }],
    [{ status: 'Away' }, { status: 'available', until: null }],
    [{ dnd: 'true' }, { status: 'available', until: null }],
    [null, { status: 'available', until: null }],
    ['dnd', { status: 'available', until: null }],
    [{ status: { dnd: true } }, { status: 'dnd', until: null }],
  ])('%o reads as %o', (body, record) => {
    expect(readOwnStatus(body)).toEqual(record);
  });

  it('the PUT body carries until only when given', () => {
    expect(ownStatusBody('dnd', null)).toEqual({ status: 'dnd' });
    expect(ownStatusBody('away', '2026-12-13T18:00:00Z')).toEqual({ status: 'away', until: '2026-12-13T18:00:00Z' });
  });
});
