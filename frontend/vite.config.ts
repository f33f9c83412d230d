import { defineConfig } from 'vitest/config';

// The C++ build embeds dist/ and serves it from the root of app://zentrel/ (desktop window)
// and of http://127.0.0.1:PORT/ (headless bridge), so every asset path is relative and the
// output is one script, one style sheet and the files in public/.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The desktop window is WebKitGTK; keep the syntax within what its older releases run.
    target: ['es2020', 'safari14', 'chrome90'],
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
