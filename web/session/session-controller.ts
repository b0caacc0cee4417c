// The session half of the softphone controller: sign-in entry points, restore, token refresh,
// provisioning, registration and sign-out. Screens read its state and act only through it.
import { apiBase, rawApiBase, setApiBase } from '../app/api-base';
import { addSessionRejectedListener, readJson, type FetchLike } from '../app/api-request';
import { BUILD_VERSION } from '../app/build-config';
import { untilBeat } from '../app/beat';
import { failureText, readSipStatus, isRetryableStatus } from '../app/command-errors';
import { desktopHost } from '../app/desktop-host';
import { developmentFallbackFetch } from '../app/fetch-layers';
import { installNetworkWatcher } from '../app/network-watcher';
import {
  clearLegacyToken,
  readLegacyToken,
  readSession,
  writeSession,
} from '../app/secure-session-store';
import { writeLocal } from '../app/local-store';
import type { SoftphoneBridge } from '../app/softphone-bridge';
import {
  buildProvisionJson,
  hasSipCredentials,
  readCodecPreference,
  readStoredDevice,
  serialiseDeviceRecord,
  sipInstanceId,
  type CodecPreference,
  type DeviceRecord,
  type DeviceTokens,
  type PlatformInfo,
  type Provisioning,
} from './device-record';
import { enrolWithToken, ensureInstallId, redeemEnrollment, type EnrolResult } from './enrolment';
import { connectHostOf, enrolmentTokenOf, innerLink } from './links';
import { abandonRefresh, addCodecChangeListener, refreshDeviceSession, revokeDevice } from './refresh';
import {
  INVALID_STATUS,
  mergeStatus,
  NO_SIP_CREDENTIALS,
  readCoreStatus,
  REGISTRATION_LOST,
  retryDelayMs,
  type ConnState,
} from './registration-rules';
import { CODEC_PREFERENCE_KEY, DEVICE_SESSION_KEY, ENROLLMENT_OP_KEY, LAST_COMPANY_KEY, LEGACY_BASE_KEY } from '../app/storage-keys';

export type SignInError =
  | 'rejected'
  | 'unreachable'
  | 'provision'
  | 'locked'
  | 'throttled'
  | 'wrongAudience'
  | 'server'
  | 'mfaInvalid'
  | 'mfaEnrollment';

export type TabId = 'home' | 'history' | 'contacts' | 'chats' | 'voicemail' | 'settings';

export interface SessionState {
  token: string | null;
  prov: Provisioning | null;
  restoring: boolean;
  sessionStorageError: boolean;
  sessionEnded: boolean;
  forcedSessionEnd: boolean;
  conn: ConnState;
  online: boolean;
  offlineSince: number | null;
  signInError: SignInError | null;
  mfaStep: { challengeToken: string } | null;
  tab: TabId;
}

export interface ControllerDeps {
  fetch: FetchLike;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  isOnline: () => boolean;
  win: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  /** Whether calls exist, and hanging them all up; the call half supplies these. */
  hasCalls: () => boolean;
  hangupAll: () => Promise<void>;
}

const REFRESH_MARGIN = 60_000;
const REFRESH_RETRY = 30_000;
const LEGACY_RETRY = 5_000;
const STATUS_POLL = 1_000;
const FORCED_GRACE = 10_000;

function statusKind(status: number, mfa: boolean): SignInError {
  if (status === 423) return 'locked';
  if (status === 429) return 'throttled';
  if (status === 403) return 'wrongAudience';
  if (status === 401 || status === 400) return mfa ? 'mfaInvalid' : 'rejected';
  if (status >= 500) return 'server';
  return 'rejected';
}

export class SessionController {
  state: SessionState;
  private listeners = new Set<() => void>();
  private signedOut = false;
  private sessionGen = 0;
  private registrationGen = 0;
  private provisioned = false;
  private forced = false;
  private forcedTimer: unknown = null;
  private refreshTimer: unknown = null;
  private pollTimer: unknown = null;
  private pollBusy = false;
  private platform: PlatformInfo = { appVersion: BUILD_VERSION, platform: 'windows', flavour: 'direct' };
  /** A record whose deletion failed at sign-out: never reused for another sign-in. */
  private signedOutRecord: string | null = null;
  private disposers: (() => void)[] = [];
  private readonly devFetch: FetchLike;

  constructor(
    readonly bridge: SoftphoneBridge | null,
    private readonly deps: ControllerDeps,
  ) {
    const hasRecord = readStoredDevice() !== null;
    this.devFetch = developmentFallbackFetch(deps.fetch);
    this.state = {
      token: null,
      prov: null,
      restoring: hasRecord || readLegacyToken() !== null,
      sessionStorageError: false,
      sessionEnded: false,
      forcedSessionEnd: false,
      conn: { kind: 'idle' },
      online: deps.isOnline(),
      offlineSince: null,
      signInError: null,
      mfaStep: null,
      tab: 'home',
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<SessionState>): void {
    const tokenChanged = patch.token !== undefined && patch.token !== this.state.token;
    this.state = { ...this.state, ...patch };
    if (tokenChanged) this.onTokenChanged();
    this.updatePoll();
    for (const listener of [...this.listeners]) listener();
  }

  /** Starts listeners and the restore; returns the disposal. */
  start(): () => void {
    const win = this.deps.win;
    const online = () => this.onOnline(true);
    const offline = () => this.onOnline(false);
    win.addEventListener('online', online);
    win.addEventListener('offline', offline);
    this.disposers.push(() => {
      win.removeEventListener('online', online);
      win.removeEventListener('offline', offline);
    });
    this.disposers.push(addSessionRejectedListener(() => this.raiseForced()));
    this.disposers.push(addCodecChangeListener((prov) => this.onNewProvisioning(prov)));
    if (this.bridge) {
      const bridge = this.bridge;
      this.disposers.push(
        installNetworkWatcher(
          () => !this.signedOut && this.state.token !== null && this.state.conn.kind !== 'idle' && !(this.state.conn.kind === 'failed' && this.state.conn.cancelled),
          (from, to) => bridge.onNetworkChange(from, to),
          win,
          this.deps.isOnline,
        ),
      );
    }
    void this.restore();
    return () => this.dispose();
  }

  dispose(): void {
    for (const d of this.disposers.splice(0)) d();
    this.sessionGen += 1;
    this.registrationGen += 1;
    this.clearRefreshTimer();
    if (this.pollTimer !== null) this.deps.clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  openTab(tab: TabId): void {
    this.set({ tab });
  }

  // ---- platform info

  private async loadPlatform(): Promise<PlatformInfo> {
    let info: unknown = null;
    try {
      info = await desktopHost.info();
    } catch {
      info = null;
    }
    const r = (info && typeof info === 'object' ? info : {}) as Record<string, unknown>;
    this.platform = {
      appVersion: BUILD_VERSION,
      platform: typeof r.platform === 'string' ? r.platform : 'windows',
      flavour: typeof r.flavour === 'string' ? r.flavour : 'direct',
    };
    return this.platform;
  }

  // ---- A. start

  private alive(gen: number): boolean {
    return gen === this.sessionGen && !this.signedOut;
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.setTimeout(resolve, ms));
  }

  private async restore(): Promise<void> {
    const gen = this.sessionGen;
    let record = readStoredDevice();
    const legacy = readLegacyToken();
    if (!record && !legacy) {
      this.set({ restoring: false });
      return;
    }
    try {
      if (record) {
        if (record.base) setApiBase(record.base);
        if (record.session.accessExpiresAt - REFRESH_MARGIN <= this.deps.now()) {
          for (;;) {
            const result = await refreshDeviceSession(this.deps.fetch);
            if (!this.alive(gen)) return;
            if (result.ok) {
              record = { ...record, session: result.session, prov: result.prov };
              break;
            }
            if (result.rejected) {
              await writeSession(DEVICE_SESSION_KEY, null).catch(() => undefined);
              this.set({ sessionEnded: true });
              return;
            }
            await this.wait(REFRESH_RETRY);
            if (!this.alive(gen)) return;
          }
        }
        this.set({ token: record.session.accessToken, prov: record.prov });
        await this.loadPlatform();
        if (!this.alive(gen)) return;
        const configured = await this.configure(record.prov).catch(() => false);
        if (!this.alive(gen)) return;
        if (configured) {
          this.provisioned = true;
          void this.registrationLoop(3);
        }
        return;
      }
      const legacyBase = readSession(LEGACY_BASE_KEY);
      if (legacyBase && /^https?:\/\//i.test(legacyBase)) setApiBase(legacyBase);
      for (;;) {
        const platform = await this.loadPlatform();
        const result = await enrolWithToken(
          { base: apiBase(), userToken: legacy as string, appVersion: platform.appVersion, platform: platform.platform, flavour: platform.flavour, signedOutRecord: this.signedOutRecord, now: this.deps.now },
          this.deps.fetch,
        );
        if (!this.alive(gen)) return;
        if (result.ok) {
          await this.storeSession(result, false);
          if (!this.alive(gen)) return;
          this.set({ token: result.session.accessToken, prov: result.prov });
          let failed = false;
          await this.configure(result.prov).catch(() => {
            failed = true;
          });
          if (!failed && this.alive(gen)) {
            this.provisioned = true;
            void this.registrationLoop(3);
          }
          return;
        }
        const status = result.status;
        if (status === null || status === 429 || status >= 500) {
          await this.wait(LEGACY_RETRY);
          if (!this.alive(gen)) return;
          continue;
        }
        if (status === 401) {
          await clearLegacyToken().catch(() => undefined);
          this.set({ sessionEnded: true });
        } else {
          this.set({ signInError: 'provision' });
        }
        return;
      }
    } finally {
      if (gen === this.sessionGen) this.set({ restoring: false });
    }
  }

  private async storeSession(result: { session: DeviceTokens; prov: Provisioning }, enrolledByThisInstall: boolean): Promise<void> {
    const record: DeviceRecord = { session: result.session, prov: result.prov, base: apiBase() };
    if (enrolledByThisInstall) record.enrolledByThisInstall = true;
    await writeSession(DEVICE_SESSION_KEY, serialiseDeviceRecord(record));
    this.signedOutRecord = null;
    await writeSession(ENROLLMENT_OP_KEY, null).catch(() => undefined);
    await clearLegacyToken();
  }

  /** A3: a fresh session from a sign-in or an enrolment. */
  private async startSession(session: DeviceTokens, prov: Provisioning): Promise<void> {
    this.set({ mfaStep: null, token: session.accessToken, prov, tab: 'home' });
    let failed = false;
    await this.configure(prov).catch(() => {
      failed = true;
    });
    if (!failed) void this.registrationLoop(3);
  }

  // ---- sign-in (password, MFA) and enrolment

  private async enrolAfterToken(userToken: string): Promise<void> {
    this.signedOut = false;
    const platform = await this.loadPlatform();
    const result: EnrolResult = await enrolWithToken(
      { base: apiBase(), userToken, appVersion: platform.appVersion, platform: platform.platform, flavour: platform.flavour, signedOutRecord: this.signedOutRecord, now: this.deps.now },
      this.deps.fetch,
    );
    if (!result.ok) {
      this.set({ signInError: result.status === null ? 'unreachable' : 'provision' });
      return;
    }
    try {
      await this.storeSession(result, false);
    } catch {
      this.set({ signInError: 'provision' });
      return;
    }
    await this.startSession(result.session, result.prov);
  }

  private async readAuthAnswer(response: Response, mfa: boolean): Promise<{ token?: string; challenge?: string; error?: SignInError }> {
    if (response.status < 200 || response.status > 299) return { error: statusKind(response.status, mfa) };
    const body = (await readJson(response)) as Record<string, unknown> | null;
    const b = body && typeof body === 'object' ? body : {};
    if (!mfa && b.mfaRequired === true && typeof b.challengeToken === 'string' && b.challengeToken !== '') return { challenge: b.challengeToken };
    if (!mfa && b.mfaEnrollmentRequired === true) return { error: 'mfaEnrollment' };
    if (typeof b.token === 'string' && b.token !== '') return { token: b.token };
    return { error: 'server' };
  }

  async signIn(email: string, password: string): Promise<void> {
    this.set({ signInError: null, mfaStep: null });
    let response: Response;
    try {
      response = await this.devFetch(`${apiBase()}/api/auth/login`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ email, password }),
      });
    } catch {
      this.set({ signInError: 'unreachable' });
      return;
    }
    const answer = await this.readAuthAnswer(response, false);
    if (answer.error) this.set({ signInError: answer.error });
    else if (answer.challenge) this.set({ mfaStep: { challengeToken: answer.challenge } });
    else if (answer.token) await this.enrolAfterToken(answer.token);
  }

  async submitMfa(code: string): Promise<void> {
    const step = this.state.mfaStep;
    if (!step) return;
    this.set({ signInError: null });
    let response: Response;
    try {
      response = await this.devFetch(`${apiBase()}/api/auth/mfa/verify`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ challengeToken: step.challengeToken, code: code.trim() }),
      });
    } catch {
      this.set({ signInError: 'unreachable' });
      return;
    }
    const answer = await this.readAuthAnswer(response, true);
    if (answer.error) this.set({ signInError: answer.error });
    else if (answer.token) await this.enrolAfterToken(answer.token);
  }

  cancelMfa(): void {
    this.set({ mfaStep: null, signInError: null });
  }

  async enroll(link: string): Promise<boolean> {
    const token = enrolmentTokenOf(link);
    if (!token) return false;
    this.signedOut = false;
    this.set({ signInError: null });
    const platform = await this.loadPlatform();
    let installId: string;
    const base = apiBase();
    try {
      installId = await ensureInstallId();
      const op = { installId, base, token, redeemUrl: innerLink(link) ?? link.trim(), createdAt: this.deps.now() };
      await writeSession(ENROLLMENT_OP_KEY, JSON.stringify(op));
    } catch {
      this.set({ signInError: 'provision' });
      return false;
    }
    const result = await redeemEnrollment(
      { base, token, appVersion: platform.appVersion, connectHost: connectHostOf(link), platform: platform.platform, flavour: platform.flavour, installId },
      this.deps.fetch,
    );
    if (!result.ok) {
      this.set({ signInError: result.status === null ? 'unreachable' : 'provision' });
      return false;
    }
    try {
      await this.storeSession(result, true);
    } catch {
      this.set({ signInError: 'provision' });
      return false;
    }
    await this.startSession(result.session, result.prov);
    return true;
  }

  // ---- B. refresh timer

  private clearRefreshTimer(): void {
    if (this.refreshTimer !== null) this.deps.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  private onTokenChanged(): void {
    this.clearRefreshTimer();
    const token = this.state.token;
    if (token !== null) {
      this.set({ sessionEnded: false, forcedSessionEnd: false });
      const remembered = rawApiBase();
      // Remembering the company is a convenience: a write that fails is not noticed.
      if (remembered !== null) writeLocal(LAST_COMPANY_KEY, remembered);
    }
    const record = readStoredDevice();
    if (token === null || !record || record.session.accessToken !== token) return;
    this.scheduleRefresh(Math.max(0, record.session.accessExpiresAt - REFRESH_MARGIN - this.deps.now()));
  }

  private scheduleRefresh(ms: number): void {
    this.clearRefreshTimer();
    const gen = this.sessionGen;
    const token = this.state.token;
    this.refreshTimer = this.deps.setTimeout(() => {
      this.refreshTimer = null;
      void refreshDeviceSession(this.deps.fetch).then((result) => {
        if (gen !== this.sessionGen || token !== this.state.token) return;
        if (result.ok) this.set({ token: result.session.accessToken });
        else if (result.rejected) this.raiseForced();
        else this.scheduleRefresh(REFRESH_RETRY);
      });
    }, ms);
  }

  // ---- C. configure

  private async configure(prov: Provisioning, preference = readCodecPreference()): Promise<boolean> {
    if (this.signedOut || !this.bridge) return false;
    if (!hasSipCredentials(prov)) {
      if (this.state.conn.kind !== 'registered') this.set({ conn: { kind: 'failed', status: null, reason: NO_SIP_CREDENTIALS, cancelled: false } });
      return false;
    }
    const json = buildProvisionJson(prov, sipInstanceId(), apiBase(), preference, this.platform);
    try {
      await this.bridge.configureFromProvision(json);
      return true;
    } catch (failure) {
      this.set({ conn: { kind: 'failed', status: null, reason: failureText(failure), cancelled: false } });
      throw failure;
    }
  }

  // ---- D. registration

  async registrationLoop(max: number): Promise<void> {
    if (this.signedOut || !this.bridge) return;
    const bridge = this.bridge;
    const gen = ++this.registrationGen;
    for (let attempt = 1; attempt <= max; attempt += 1) {
      this.set({ conn: { kind: 'registering', attempt, max } });
      try {
        await bridge.register();
        if (gen !== this.registrationGen) return;
        if (!this.state.online) {
          this.set({ conn: { kind: 'failed', status: null, reason: REGISTRATION_LOST, cancelled: false } });
          return;
        }
        const status = readCoreStatus(await bridge.registrationStatusJson());
        if (gen !== this.registrationGen || !this.state.online) return;
        if (!status) throw INVALID_STATUS;
        if (status.state === 'auth_failed') {
          this.raiseForced();
          return;
        }
        this.set({ conn: mergeStatus({ kind: 'registering', attempt, max }, status) });
        return;
      } catch (failure) {
        if (gen !== this.registrationGen) return;
        const { status, reason } = readSipStatus(failure);
        if (status === 401 || status === 403) {
          this.raiseForced();
          return;
        }
        if (!isRetryableStatus(status) || attempt === max) {
          this.set({ conn: { kind: 'failed', status, reason, cancelled: false } });
          return;
        }
        const delay = retryDelayMs(attempt, max);
        this.set({ conn: { kind: 'retrying', attempt: attempt + 1, max, nextAt: this.deps.now() + delay, status, reason } });
        await this.wait(delay);
        if (gen !== this.registrationGen) return;
      }
    }
  }

  cancelConnect(): void {
    this.registrationGen += 1;
    void this.bridge?.unregister().catch(() => undefined);
    this.set({ conn: { kind: 'failed', status: null, reason: '', cancelled: true } });
  }

  async reprovision(): Promise<boolean> {
    const record = readStoredDevice();
    if (record) {
      this.set({ prov: record.prov });
      const ok = await this.configure(record.prov);
      if (ok) void this.registrationLoop(3);
      return ok;
    }
    const legacy = readLegacyToken();
    if (!legacy) return false;
    let answer: unknown;
    try {
      const response = await this.devFetch(`${apiBase()}/api/softphone/provision`, {
        method: 'POST',
        headers: { authorization: `Bearer ${legacy}`, 'content-type': 'application/json' },
      });
      if (response.status < 200 || response.status > 299) return false;
      answer = await readJson(response);
    } catch {
      return false;
    }
    const prov = (answer && typeof answer === 'object' ? answer : {}) as Provisioning;
    if (prov.version !== undefined && prov.version !== 2) return false;
    this.set({ prov });
    const ok = await this.configure(prov);
    void ok;
    void this.registrationLoop(3);
    return true;
  }

  /** Stores the preference and hands the account to the core again, or after the calls when there are some. */
  async setCodecPreference(word: string): Promise<{ ok: true } | { ok: false; reason: string }> {
    const previous = readCodecPreference();
    const next: CodecPreference = word === 'opus' || word === 'g711' ? word : 'auto';
    writeLocal(CODEC_PREFERENCE_KEY, next);
    const prov = readStoredDevice()?.prov ?? this.state.prov;
    if (!prov) return { ok: false, reason: 'the seat has no account yet' };
    if (this.deps.hasCalls()) {
      this.deferredCodec ??= { previous };
      return { ok: true };
    }
    return this.applyCodec(prov, next, previous);
  }

  private deferredCodec: { previous: CodecPreference } | null = null;
  /** A provisioning record that came during a call; the newest one wins. */
  private deferredProv: Provisioning | null = null;

  /** A refresh brought a new codec list: the core gets the record now, or once the last call has ended. */
  private onNewProvisioning(prov: Provisioning): void {
    this.set({ prov });
    if (!this.provisioned) return;
    if (this.deps.hasCalls()) {
      this.deferredProv = prov;
      return;
    }
    void this.applyProvisioning(prov);
  }

  private async applyProvisioning(prov: Provisioning): Promise<void> {
    try {
      if (await this.configure(prov)) void this.registrationLoop(5);
    } catch {
      // The configure failure is already the connection state.
    }
  }

  private async applyCodec(prov: Provisioning, next: CodecPreference, previous: CodecPreference): Promise<{ ok: true } | { ok: false; reason: string }> {
    try {
      if (!(await this.configure(prov, next))) return { ok: false, reason: 'the account could not be handed to the core' };
      void this.registrationLoop(3);
      return { ok: true };
    } catch (failure) {
      writeLocal(CODEC_PREFERENCE_KEY, previous);
      return { ok: false, reason: failureText(failure) };
    }
  }

  async retryConnect(): Promise<void> {
    try {
      if (!(await this.reprovision())) await this.registrationLoop(3);
    } catch {
      // The configure failure is already the connection state.
    }
  }

  // ---- E. status poll, online and offline

  private pollWanted(): boolean {
    const c = this.state.conn;
    return (
      this.state.token !== null &&
      this.state.online &&
      this.bridge !== null &&
      (c.kind === 'registered' || c.kind === 'registering' || (c.kind === 'failed' && !c.cancelled))
    );
  }

  private updatePoll(): void {
    const wanted = this.pollWanted();
    if (wanted && this.pollTimer === null) this.schedulePoll();
    if (!wanted && this.pollTimer !== null) {
      this.deps.clearTimeout(this.pollTimer);
      this.pollTimer = null;
    }
  }

  private schedulePoll(): void {
    this.pollTimer = this.deps.setTimeout(() => {
      this.pollTimer = null;
      void this.pollOnce();
      if (this.pollWanted()) this.schedulePoll();
    }, untilBeat(this.deps.now(), STATUS_POLL));
  }

  private async pollOnce(): Promise<void> {
    if (this.pollBusy || !this.bridge) return;
    this.pollBusy = true;
    const gen = this.registrationGen;
    try {
      const status = readCoreStatus(await this.bridge.registrationStatusJson());
      if (gen !== this.registrationGen || this.signedOut || !this.state.online) return;
      if (!status) throw INVALID_STATUS;
      if (status.state === 'auth_failed') this.raiseForced();
      else {
        const conn = mergeStatus(this.state.conn, status);
        if (conn !== this.state.conn) this.set({ conn });
      }
    } catch {
      if (gen === this.registrationGen && this.state.conn.kind === 'registered') {
        this.set({ conn: { kind: 'failed', status: null, reason: REGISTRATION_LOST, cancelled: false } });
      }
    } finally {
      this.pollBusy = false;
    }
  }

  private onOnline(online: boolean): void {
    if (online === this.state.online) return;
    if (this.state.token === null) {
      this.set({ online });
      return;
    }
    if (!online) {
      this.registrationGen += 1;
      const c = this.state.conn;
      const conn: ConnState = c.kind === 'failed' && c.cancelled ? c : { kind: 'failed', status: null, reason: REGISTRATION_LOST, cancelled: false };
      this.set({ online, offlineSince: this.deps.now(), conn });
    } else {
      this.set({ online, offlineSince: null });
    }
  }

  // ---- G. forced sign-out

  raiseForced(): void {
    if (this.forced) return;
    this.forced = true;
    if (!this.deps.hasCalls()) {
      void this.endForced(false);
      return;
    }
    this.forcedTimer = this.deps.setTimeout(() => {
      this.forcedTimer = null;
      if (!this.forced) return;
      void this.deps
        .hangupAll()
        .catch(() => undefined)
        .then(() => this.endForced(true));
    }, FORCED_GRACE);
  }

  /** The call half reports here when the last call has ended. */
  onCallsEnded(): void {
    const deferred = this.deferredCodec;
    const deferredProv = this.deferredProv;
    this.deferredCodec = null;
    this.deferredProv = null;
    const prov = deferredProv ?? readStoredDevice()?.prov ?? this.state.prov;
    // One hand-over carries both a held-back record and a held-back codec preference.
    if (deferred && prov) void this.applyCodec(prov, readCodecPreference(), deferred.previous);
    else if (deferredProv) void this.applyProvisioning(deferredProv);
    if (this.forced) {
      if (this.forcedTimer !== null) this.deps.clearTimeout(this.forcedTimer);
      this.forcedTimer = null;
      void this.endForced(false);
    }
  }

  private async endForced(withBanner: boolean): Promise<void> {
    await this.signOut();
    this.forced = false;
    this.set({ sessionEnded: true, forcedSessionEnd: withBanner });
  }

  // ---- H. sign-out

  async signOut(): Promise<void> {
    const recordText = readSession(DEVICE_SESSION_KEY);
    const record = readStoredDevice();
    this.signedOut = true;
    this.sessionGen += 1;
    this.registrationGen += 1;
    this.provisioned = false;
    this.deferredCodec = null;
    this.deferredProv = null;
    abandonRefresh();
    this.clearRefreshTimer();
    this.set({ restoring: false, token: null });
    try {
      await this.bridge?.coreLogout();
    } catch {
      // The core may already be gone; sign-out goes on.
    }
    const deviceId = record?.prov.deviceId;
    if (record?.enrolledByThisInstall && record.base && typeof deviceId === 'string' && deviceId !== '') {
      await revokeDevice(record.base, deviceId, record.session.accessToken, this.deps.fetch);
    }
    try {
      await clearLegacyToken();
      await writeSession(DEVICE_SESSION_KEY, null);
    } catch {
      this.signedOutRecord = recordText;
      this.set({ sessionStorageError: true });
      return;
    }
    this.signedOutRecord = null;
    this.set({ sessionStorageError: false, prov: null, conn: { kind: 'idle' } });
  }

  isProvisioned(): boolean {
    return this.provisioned;
  }
}
