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
    // One bundle by design (the shell serves a fixed set of files); it is loaded from disk, not a network.
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      onwarn(warning, warn) {
        // The component libraries mark their modules "use client" for server rendering,
        // which a plain browser bundle has no use for.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
