// Every name the page keeps in the browser's storage, in one place: a name that changes strands
// what users already saved under the old one, and two features must never share a name.

// The service session and this install (kept through the secure session store).
export const DEVICE_SESSION_KEY = 'tovra-softphone-device-session-v1';
export const LEGACY_TOKEN_KEY = 'tovra-softphone-session-v1';
export const LEGACY_BASE_KEY = 'tovra-softphone-session-base-v1';
export const INSTALL_ID_KEY = 'tovra-softphone-install-id-v1';
export const ENROLLMENT_OP_KEY = 'tovra-softphone-enrollment-op-v1';
export const INSTANCE_URN_KEY = 'tovra-softphone-instance-urn-v1';

// Sign-in and start-up.
export const LAST_COMPANY_KEY = 'tovra-softphone-last-company';
export const COMPANY_NAME_KEY = 'tovra-softphone-company-name';
export const LOCALE_KEY = 'tovra-softphone-locale';
export const THEME_KEY = 'vyn.theme';
export const AI_CAPABILITIES_KEY = 'tovra-softphone-ai-capabilities';
/** Followed by "-" and the extension: whether that account has seen the quick-start sheet. */
export const QUICKSTART_PREFIX = 'tovra-softphone-quickstart';

// Calls, audio and sounds.
export const CODEC_PREFERENCE_KEY = 'tovra-softphone-codec-preference';
export const AUDIO_ENDPOINTS_KEY = 'tovra-softphone-audio-endpoints';
export const MIC_GAIN_KEY = 'tovra-softphone-mic-gain';
export const VERBOSE_LOG_KEY = 'tovra-softphone-verbose-log';
export const RING_DEVICE_KEY = 'tovra-softphone-ring-device';
export const RINGTONE_KEY = 'tovra-softphone-ringtone';
export const RING_VOLUME_KEY = 'tovra-softphone-ring-volume';
export const KEY_TONES_KEY = 'tovra-softphone-key-tones';
export const BUSY_TONE_KEY = 'tovra-softphone-busy-tone';
export const HAPTICS_KEY = 'tovra-softphone-haptics';
export const COPILOT_KEY = 'tovra-softphone-copilot';

// People, recents and voicemail.
export const HISTORY_SEEN_KEY = 'tovra-softphone-history-seen';
export const RECENTS_CLEARED_KEY = 'tovra-softphone-recents-cleared';
export const REMINDERS_KEY = 'tovra-softphone-reminders';
export const SHOW_UNREGISTERED_KEY = 'tovra-softphone-show-unregistered';
export const LOCAL_FAVOURITES_KEY = 'tovra-softphone-favourites';
export const HEARD_KEY = 'tovra-softphone-heard';

// The desktop window.
export const PINNED_KEY = 'tovra-softphone-pinned';
export const MINI_ON_TOP_KEY = 'tovra-softphone-mini-on-top';
