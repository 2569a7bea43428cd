import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createMemoryCapabilities } from './capabilities.js';
import { WorkspacePage } from './WorkspacePage.jsx';
import './styles.css';

export function startWorkspace(doc = document) {
  const root = doc.getElementById('root');
  if (!root) throw new Error('Native app root element was not found');
  const capabilities = createMemoryCapabilities({ surface: 'desktop', platform: 'Desktop preview' });
  createRoot(root).render(
    <StrictMode>
      <WorkspacePage capabilities={capabilities} />
    </StrictMode>,
  );
}

startWorkspace();
