// The page, the fake host and the fake engine take the host's command names and argument
// shapes from one declaration, generated from the host's table (app/host-commands.ts). Each
// line marked @ts-expect-error must fail the type check (`npm run typecheck`); one that
// stops failing fails the check instead.
import { describe, expect, it } from 'vitest';
import type { HostInvoke } from '../../app/host-bridge-contract';
import { FakeEngine, type CommandHandlers } from './fake-engine';
import { FakeHost } from './fake-host';

/** Never run: what the type check must refuse, in the page's invoke, the fake host and the fake engine. */
function refusedByTheTypeCheck(invoke: HostInvoke, host: FakeHost): CommandHandlers {
  // @ts-expect-error a name the host's table does not have
  void invoke('softphone_dail', { target: '201' });
  // @ts-expect-error an argument the command does not read
  void invoke('softphone_dial', { target: '201', pendingID: 'p1' });
  // @ts-expect-error a required argument left out
  void invoke('softphone_dial', {});
  // @ts-expect-error the arguments of a command that has required ones left out
  void invoke('softphone_hangup');
  // @ts-expect-error an argument of the wrong type
  void invoke('softphone_mute', { callId: 'c1', muted: 'yes' });
  // @ts-expect-error a shell operation the page does not use
  void invoke('shell:window|close');
  // @ts-expect-error the fake host scripting a name the host does not have
  host.reply('softphone_dail', { value: null });
  // @ts-expect-error the fake host reading an argument the command does not have
  host.reply('softphone_dial', (args) => args.number);
  return {
    // @ts-expect-error the fake engine answering a name the host does not have
    softphone_dail: () => null,
    // @ts-expect-error the fake engine reading an argument the command does not have
    softphone_answer: (args) => args.call,
  };
}

describe('the host command types', () => {
  it('leave the fake engine answering a name it does not have as the host does', async () => {
    const engine = new FakeEngine();
    expect(refusedByTheTypeCheck).toBeTypeOf('function');
    await expect(engine.invoke('softphone_dail' as 'softphone_hold', { callId: 'c1' })).rejects.toBe('unknown command softphone_dail');
  });
});
