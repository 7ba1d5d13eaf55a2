import { defineConfig } from "vitest/config";

// The built page in a real browser: the folder named by TESSAROVINE_FRONTEND_DIST, which
// scripts/tests.d/10-frontend builds with the native build first.
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
