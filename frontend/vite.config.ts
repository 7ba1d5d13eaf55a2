import { defineConfig } from "vite";

// One page, one module script, one style sheet: index.html and assets/index-<hash>.{js,css}, which
// the native build writes into its build folder (--outDir) and embeds. The page runs under a
// policy without inline script, so nothing may be inlined into index.html.
export default defineConfig({
  server: { port: 1420, strictPort: true },
  build: {
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
        hashCharacters: "base36",
      },
    },
  },
});
