import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The host embeds the built files under fixed names (its file table lists them), so the
// bundle's names are set here rather than taken from content hashes.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: process.env.WORKSPACE_OUT_DIR || 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-DwTuRPvG.js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (asset) =>
          asset.names?.some((name) => name.endsWith('.css')) ? 'assets/index-BxqjKtUQ.css' : 'assets/[name]-[hash][extname]',
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
  },
});
