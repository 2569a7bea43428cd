import { useCallback, useEffect, useState } from 'react';
import {
  Bell,
  ChevronRight,
  Cloud,
  HardDrive,
  LayoutGrid,
  Printer,
  RefreshCw,
  Settings,
  ShieldCheck,
  Store,
  Wifi,
  WifiOff,
} from 'lucide-react';

export const SECTIONS = {
  apps: {
    label: 'Apps',
    title: 'App launcher',
    eyebrow: 'Workspace',
    heading: 'Applications',
    description: 'Choose an installed Corvanta application for this device.',
  },
  pos: {
    label: 'POS',
    title: 'Restaurant POS',
    eyebrow: 'Selected application',
    heading: 'Restaurant POS',
    description: 'Device services are staged for the native POS workspace.',
  },
  settings: {
    label: 'Settings',
    title: 'Settings',
    eyebrow: 'Preferences',
    heading: 'Device settings',
    description: 'Review local runtime and service readiness for this device.',
  },
};

const SURFACE_LABELS = { desktop: 'Desktop', mobile: 'Mobile', web: 'Web' };

const INITIAL_POSTURE = {
  context: null,
  queuedCommands: null,
  sessionStored: null,
  unavailable: false,
};

function RailButton({ section, icon: Icon, selected, onSelect, className = '' }) {
  const { label, title } = SECTIONS[section];
  return (
    <button
      type="button"
      className={`rail-button${selected ? ' rail-button-selected' : ''} ${className}`.trim()}
      title={title}
      aria-current={selected ? 'page' : undefined}
      onClick={() => onSelect(section)}
    >
      <Icon size={18} aria-hidden="true" />
      <span>{label}</span>
    </button>
  );
}

function ReadinessRow({ icon: Icon, title, detail, status, tone }) {
  return (
    <li className="readiness-row">
      <span className="readiness-icon" aria-hidden="true">
        <Icon size={18} />
      </span>
      <span className="readiness-text">
        <span className="readiness-title">{title}</span>
        <span className="readiness-detail">{detail}</span>
      </span>
      <span className={`status-badge tone-${tone}`}>{status}</span>
    </li>
  );
}

export function postureTexts(posture) {
  const { context, queuedCommands, sessionStored, unavailable } = posture;
  let statusLine = 'Resolving runtime capabilities';
  if (unavailable) statusLine = 'Device posture unavailable';
  else if (context) statusLine = 'Device posture refreshed';

  let storage = 'Resolving';
  if (unavailable) storage = 'Unavailable';
  else if (sessionStored === true) storage = 'Session stored';
  else if (sessionStored === false) storage = 'Setup required';

  let queue = 'Resolving';
  if (unavailable) queue = 'Unavailable';
  else if (queuedCommands !== null) queue = `${queuedCommands} pending`;

  let surface = 'Resolving';
  if (unavailable) surface = 'Unavailable';
  else if (context) surface = SURFACE_LABELS[context.surface] ?? context.surface;

  let adapter = 'Resolving';
  if (unavailable) adapter = 'Unavailable';
  else if (context) adapter = context.platform;

  return {
    statusLine,
    storage,
    storageTone: sessionStored === true ? 'ready' : 'pending',
    queue,
    queueTone: queuedCommands === null ? 'pending' : 'ready',
    surface,
    adapter,
  };
}

export function WorkspacePage({ capabilities }) {
  const [posture, setPosture] = useState(INITIAL_POSTURE);
  const [loading, setLoading] = useState(true);
  const [section, setSection] = useState('pos');
  const [inspectorOpen, setInspectorOpen] = useState(false);

  const refresh = useCallback(async () => {
    setLoading(true);
    setPosture(INITIAL_POSTURE);
    try {
      const [context, queued, session] = await Promise.all([
        capabilities.runtime.getContext(),
        capabilities.offlineQueue.list(),
        capabilities.secureStorage.get('session'),
      ]);
      setPosture({
        context,
        queuedCommands: queued.length,
        sessionStored: session !== null,
        unavailable: false,
      });
    } catch {
      setPosture({ ...INITIAL_POSTURE, unavailable: true });
    } finally {
      setLoading(false);
    }
  }, [capabilities]);

  useEffect(() => {
    refresh();
  }, [refresh]);

  const texts = postureTexts(posture);
  const current = SECTIONS[section];
  const { context } = posture;

  return (
    <div className="native-shell">
      <aside className="app-rail" aria-label="Corvanta applications">
        <div className="brand-mark" aria-hidden="true">
          C
        </div>
        <nav className="rail-navigation" aria-label="Product navigation">
          <RailButton section="apps" icon={LayoutGrid} selected={section === 'apps'} onSelect={setSection} />
          <RailButton section="pos" icon={Store} selected={section === 'pos'} onSelect={setSection} />
        </nav>
        <RailButton
          section="settings"
          icon={Settings}
          selected={section === 'settings'}
          onSelect={setSection}
          className="rail-settings"
        />
      </aside>

      <div className="workspace">
        <header className="workspace-header">
          <div>
            <p className="caption">Native workspace</p>
            <h1>Corvanta</h1>
          </div>
          {context && (
            <div className="context-chips" role="group" aria-label="Runtime context">
              <span className="chip">
                <HardDrive size={14} aria-hidden="true" />
                {SURFACE_LABELS[context.surface] ?? context.surface}
              </span>
              <span className="chip">{context.platform}</span>
              {context.online ? (
                <span className="chip chip-positive">
                  <Wifi size={14} aria-hidden="true" />
                  Connected
                </span>
              ) : (
                <span className="chip chip-warning">
                  <WifiOff size={14} aria-hidden="true" />
                  Offline
                </span>
              )}
            </div>
          )}
        </header>

        <main className="work-surface">
          <section className="route-contract">
            <div>
              <p className="eyebrow">{current.eyebrow}</p>
              <h2>{current.heading}</h2>
              <p className="description">{current.description}</p>
            </div>
            <div className="route-actions">
              <div className="posture-mark">
                <span className="posture-stage">Stage 1</span>
                <span className="posture-name">Foundation</span>
              </div>
              <button
                type="button"
                className="primary-button"
                aria-expanded={inspectorOpen}
                aria-controls="device-setup-inspector"
                onClick={() => setInspectorOpen((open) => !open)}
              >
                Review device setup
                <ChevronRight
                  size={16}
                  aria-hidden="true"
                  className={`chevron${inspectorOpen ? ' chevron-open' : ''}`}
                />
              </button>
            </div>
          </section>

          <div className={`workspace-grid${inspectorOpen ? '' : ' workspace-grid-single'}`}>
            <section className="readiness-panel">
              <div className="panel-heading">
                <div>
                  <p className="caption">Device posture</p>
                  <h3>Native readiness</h3>
                  <p className="status-line" role="status" aria-live="polite">
                    {texts.statusLine}
                  </p>
                </div>
                <button
                  type="button"
                  className="refresh-button"
                  title="Refresh device posture"
                  aria-label="Refresh device posture"
                  disabled={loading}
                  onClick={refresh}
                >
                  <RefreshCw size={18} aria-hidden="true" className={loading ? 'spinning' : undefined} />
                </button>
              </div>
              <ul className="readiness-list">
                <ReadinessRow
                  icon={ShieldCheck}
                  title="Secure storage"
                  detail="Session storage adapter"
                  status={texts.storage}
                  tone={texts.storageTone}
                />
                <ReadinessRow
                  icon={Printer}
                  title="Printing"
                  detail="Receipt and kitchen output"
                  status="Not configured"
                  tone="pending"
                />
                <ReadinessRow
                  icon={Cloud}
                  title="Offline queue"
                  detail="Recovery commands on this device"
                  status={texts.queue}
                  tone={texts.queueTone}
                />
                <ReadinessRow
                  icon={Bell}
                  title="Notifications"
                  detail="Operational device alerts"
                  status="Not configured"
                  tone="pending"
                />
              </ul>
            </section>

            {inspectorOpen && (
              <aside className="posture-panel" id="device-setup-inspector">
                <p className="caption">Runtime</p>
                <h3>Development posture</h3>
                <dl>
                  <div>
                    <dt>Surface</dt>
                    <dd>{texts.surface}</dd>
                  </div>
                  <div>
                    <dt>Adapter</dt>
                    <dd>{texts.adapter}</dd>
                  </div>
                  <div>
                    <dt>Authentication</dt>
                    <dd>Not configured</dd>
                  </div>
                </dl>
                <p className="note">
                  Native authentication and operational POS data are not enabled in this foundation build.
                </p>
              </aside>
            )}
          </div>
        </main>
      </div>
    </div>
  );
}
