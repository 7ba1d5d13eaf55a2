import { defineConfig } from "vitest/config";

// The built page in a real browser; `npm run test:page` builds dist/ first.
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
