// A web application's use of the package, checked by tsc as a consumer sees it: imported by the
// package's own name, through its exports, from the built declarations. Each @ts-expect-error
// line must be refused; a type that grows too loose leaves it unused, which tsc reports.

import {
  HostError,
  appInfo,
  counterNext,
  invoke,
  isHostError,
  printRawV2,
  setWindowTheme,
  type CommandAnswer,
  type CommandArgs,
  type CommandErrorCode,
  type ErrorCode,
} from '@corvanta/host-client';

export async function correctCalls(): Promise<void> {
  const info = await appInfo();
  const platform: 'linux' | 'windows' = info.platform;
  const theme: 'dark' | 'light' = info.theme;
  const protocol: 4 = info.printProtocol;
  const manifest: string | null = info.updateManifestUrl;
  void [platform, theme, protocol, manifest];

  const written: number = (
    await invoke('print_raw_v2', {
      host: '192.168.1.50',
      port: 9100,
      bytes: new Uint8Array([27, 64]),
      deadlineMs: Date.now() + 5000,
      confirm: true,
    })
  ).bytesWritten;
  void written;
  await printRawV2({ host: '10.0.0.2', port: 9101, bytes: [1, 2, 3], jobId: null, deadlineMs: 0 });
  await invoke('print_raw', { host: '10.0.0.2', port: 9100, bytes: [1], jobId: 'a1' });
  await invoke('app_info');
  await invoke('shell_ready', {});
  const next: number = await counterNext({ seriesKey: 'till:1' });
  void next;
  const secret: string | null = await invoke('terminal_secret_get', { key: 'corvanta.terminal.pin' });
  void secret;
  const printers: string[] = await invoke('list_system_printers');
  void printers;
  const nothing: null = await setWindowTheme({ theme: 'light' });
  void nothing;

  const args: CommandArgs<'counter_raise_floor'> = { seriesKey: 'till', floor: 10 };
  const answer: CommandAnswer<'save_text_file'> = { outcome: 'saved', path: '/x.csv', location: 'downloads' };
  const code: ErrorCode = 'counter_overflow';
  const none: CommandErrorCode<'app_info'>[] = [];
  void [args, answer, code, none];
}

export async function wrongCalls(): Promise<void> {
  // @ts-expect-error: a key the command does not take
  await invoke('counter_next', { seriesKey: 'till', series: 'till' });
  // @ts-expect-error: a key the command does not take
  await printRawV2({ host: '10.0.0.2', port: 9100, bytes: [1], deadlineMs: 0, deadline: 5 });
  // @ts-expect-error: port is a number
  await invoke('print_raw', { host: '10.0.0.2', port: '9100', bytes: [1] });
  // @ts-expect-error: bytes are numbers
  await invoke('print_raw', { host: '10.0.0.2', port: 9100, bytes: ['a'] });
  // @ts-expect-error: confirm is a boolean
  await invoke('print_raw_v2', { host: '10.0.0.2', port: 9100, bytes: [1], deadlineMs: 0, confirm: 'yes' });
  // @ts-expect-error: deadlineMs is required
  await invoke('print_raw_v2', { host: '10.0.0.2', port: 9100, bytes: [1] });
  // @ts-expect-error: the arguments object is required
  await invoke('counter_peek');
  // @ts-expect-error: no such command
  await invoke('counter_reset', { seriesKey: 'till' });
  // @ts-expect-error: a command without arguments takes none
  await invoke('app_info', { verbose: true });
  // @ts-expect-error: the answer is a number, not a string
  const text: string = await counterNext({ seriesKey: 'till' });
  // @ts-expect-error: app_info's platform is one of two texts
  const platform: 'linux' | 'macos' = (await appInfo()).platform;
  void [text, platform];
  // @ts-expect-error: not an error code of any command
  const code: ErrorCode = 'printer_on_fire';
  void code;
}

export function handled(error: unknown): string {
  if (isHostError(error, 'counter_next')) {
    const command: 'counter_next' = error.command;
    void command;
    switch (error.code) {
      case 'invalid_key':
      case 'counter_corrupt':
      case 'counter_overflow':
      case 'io_error':
        return error.message;
      // @ts-expect-error: counter_next never answers a printer's code
      case 'payload_too_large':
        return 'impossible';
      case undefined:
        return error.kind;
    }
  }
  if (error instanceof HostError && error.kind === 'text') return error.message;
  return String(error);
}

export function themeErrors(error: HostError<'set_window_theme'>): void {
  const code: undefined = error.code;
  void code;
  // @ts-expect-error: set_window_theme answers no codes
  const none: CommandErrorCode<'set_window_theme'> = 'invalid_key';
  void none;
}
