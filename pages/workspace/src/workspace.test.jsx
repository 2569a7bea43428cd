import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { createMemoryCapabilities } from './capabilities.js';
import { WorkspacePage } from './WorkspacePage.jsx';

afterEach(cleanup);

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

async function renderPage(capabilities) {
  await act(async () => {
    render(
      <StrictMode>
        <WorkspacePage capabilities={capabilities} />
      </StrictMode>,
    );
  });
}

const desktop = () => createMemoryCapabilities({ surface: 'desktop', platform: 'Desktop preview' });

describe('createMemoryCapabilities', () => {
  it('answers from its options, with the documented defaults', async () => {
    const plain = createMemoryCapabilities();
    expect(await plain.runtime.getContext()).toEqual({ surface: 'web', platform: 'web', online: true });
    expect(await plain.device.getId()).toBe('development-device');
    expect(await plain.connectivity.isOnline()).toBe(true);
    expect(await plain.printing.printHtml('<p>x</p>')).toEqual({ accepted: false });
    expect(await plain.notifications.show('t', 'b')).toEqual({ accepted: false });
    const offline = createMemoryCapabilities({ online: false, deviceId: 'till-7', surface: 'mobile' });
    expect(await offline.connectivity.isOnline()).toBe(false);
    expect(await offline.device.getId()).toBe('till-7');
    expect((await offline.runtime.getContext()).surface).toBe('mobile');
  });

  it('keeps secure storage in memory only', async () => {
    const capabilities = createMemoryCapabilities();
    expect(await capabilities.secureStorage.get('session')).toBeNull();
    await capabilities.secureStorage.set('session', 'token');
    expect(await capabilities.secureStorage.get('session')).toBe('token');
    await capabilities.secureStorage.remove('session');
    expect(await capabilities.secureStorage.get('session')).toBeNull();
    expect(await createMemoryCapabilities().secureStorage.get('session')).toBeNull();
  });

  it('queues deep copies and removes the first entry with an id', async () => {
    const { offlineQueue } = createMemoryCapabilities();
    const command = { id: 'a', body: { lines: [1] } };
    await offlineQueue.enqueue(command);
    command.body.lines.push(2);
    await offlineQueue.enqueue({ id: 'a', body: 'second' });
    await offlineQueue.enqueue({ id: 'b' });
    const listed = await offlineQueue.list();
    expect(listed[0].body.lines).toEqual([1]);
    listed.pop();
    expect(await offlineQueue.list()).toHaveLength(3);
    await offlineQueue.remove('a');
    expect(await offlineQueue.list()).toEqual([{ id: 'a', body: 'second' }, { id: 'b' }]);
    await offlineQueue.remove('missing');
    expect(await offlineQueue.list()).toHaveLength(2);
  });
});

describe('WorkspacePage', () => {
  it('opens on the POS section with the inspector closed and reads the memory posture', async () => {
    await renderPage(desktop());
    const pos = screen.getByRole('button', { name: 'POS' });
    expect(pos.className).toContain('rail-button-selected');
    expect(pos.getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('heading', { name: 'Restaurant POS' })).toBeTruthy();
    expect(screen.getByText('Selected application')).toBeTruthy();
    expect(document.querySelector('.workspace-grid').className).toBe('workspace-grid workspace-grid-single');
    expect(document.getElementById('device-setup-inspector')).toBeNull();

    expect(screen.getByRole('status').textContent).toBe('Device posture refreshed');
    const badges = [...document.querySelectorAll('.status-badge')].map((b) => [b.textContent, b.className]);
    expect(badges).toEqual([
      ['Setup required', 'status-badge tone-pending'],
      ['Not configured', 'status-badge tone-pending'],
      ['0 pending', 'status-badge tone-ready'],
      ['Not configured', 'status-badge tone-pending'],
    ]);
    const chips = within(screen.getByRole('group', { name: 'Runtime context' }));
    expect(chips.getByText('Desktop')).toBeTruthy();
    expect(chips.getByText('Desktop preview')).toBeTruthy();
    expect(chips.getByText('Connected').className).toContain('chip-positive');
  });

  it('shows the inspector when asked and changes only the heading with the section', async () => {
    await renderPage(desktop());
    const toggle = screen.getByRole('button', { name: 'Review device setup' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(document.querySelector('.workspace-grid').className).toBe('workspace-grid');
    const inspector = within(document.getElementById('device-setup-inspector'));
    expect(inspector.getByText('Development posture')).toBeTruthy();
    expect(inspector.getByText('Desktop')).toBeTruthy();
    expect(inspector.getByText('Desktop preview')).toBeTruthy();
    expect(inspector.getByText('Not configured')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('heading', { name: 'Device settings' })).toBeTruthy();
    expect(screen.getByText('Review local runtime and service readiness for this device.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Apps' }));
    expect(screen.getByRole('heading', { name: 'Applications' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Device posture refreshed');
  });

  it('resolves while a refresh runs, with the refresh button disabled', async () => {
    const capabilities = desktop();
    const pending = deferred();
    capabilities.secureStorage.get = () => pending.promise;
    await renderPage(capabilities);
    const refresh = screen.getByRole('button', { name: 'Refresh device posture' });
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector('svg').getAttribute('class')).toContain('spinning');
    expect(screen.getByRole('status').textContent).toBe('Resolving runtime capabilities');
    const badges = [...document.querySelectorAll('.status-badge')].map((b) => b.textContent);
    expect(badges[0]).toBe('Resolving');
    expect(badges[2]).toBe('Resolving');
    await act(async () => pending.resolve('stored-session'));
    expect(refresh.disabled).toBe(false);
    expect(document.querySelector('.status-badge').textContent).toBe('Session stored');
    expect(document.querySelector('.status-badge').className).toContain('tone-ready');
  });

  it('shows every posture text as unavailable when a call fails', async () => {
    const capabilities = desktop();
    capabilities.offlineQueue.list = async () => {
      throw new Error('gone');
    };
    await renderPage(capabilities);
    expect(screen.getByRole('status').textContent).toBe('Device posture unavailable');
    const badges = [...document.querySelectorAll('.status-badge')].map((b) => b.textContent);
    expect(badges).toEqual(['Unavailable', 'Not configured', 'Unavailable', 'Not configured']);
    expect(screen.queryByRole('group', { name: 'Runtime context' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Review device setup' }));
    expect(within(document.getElementById('device-setup-inspector')).getAllByText('Unavailable')).toHaveLength(2);
  });

  it('marks an offline terminal', async () => {
    await renderPage(createMemoryCapabilities({ surface: 'desktop', platform: 'Desktop preview', online: false }));
    expect(screen.getByText('Offline').className).toContain('chip-warning');
  });
});

describe('start', () => {
  it('stops without a root element', async () => {
    document.body.innerHTML = '';
    await expect(import('./main.jsx')).rejects.toThrow('Native app root element was not found');
  });
});
