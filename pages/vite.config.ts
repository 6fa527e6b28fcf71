/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import { resolve } from "node:path";

// The shipped page set is fixed: three documents, six scripts, one style sheet
// and one font. Chunks are named by the source folder their modules come from,
// so the native asset table can rely on the same eleven names every build.
const root = import.meta.dirname;

// Each shared folder becomes one chunk, whatever subset of pages uses each of its modules. The
// progress bar is the one widget both the main and the updates page show; it goes with the runtime.
const sharedChunks = [
  { name: "event", test: either(folder("runtime"), file("widgets/progress.ts")) },
  { name: "updateEventsLive", test: folder("bridge") },
  { name: "window", test: folder("shell") },
];

function file(name: string): RegExp {
  return new RegExp("^" + resolve(root, name).replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$");
}

function either(a: RegExp, b: RegExp): RegExp {
  return new RegExp(`(?:${a.source})|(?:${b.source})`);
}

function folder(name: string): RegExp {
  const path = resolve(root, name) + "/";
  return new RegExp("^" + path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
}

// Every build must produce exactly these files; anything else would not be in
// the native asset table, so the build fails instead.
const shippedFiles = [
  /^index\.html$/,
  /^updates\.html$/,
  /^about\.html$/,
  /^assets\/main-[\w-]{8}\.js$/,
  /^assets\/updates-[\w-]{8}\.js$/,
  /^assets\/about-[\w-]{8}\.js$/,
  /^assets\/updateEventsLive-[\w-]{8}\.js$/,
  /^assets\/window-[\w-]{8}\.js$/,
  /^assets\/event-[\w-]{8}\.js$/,
  /^assets\/event-[\w-]{8}\.css$/,
  /^assets\/inter-latin-[\w-]{8}\.woff2$/,
];

const checkShippedFiles: Plugin = {
  name: "quorvel-shipped-files",
  apply: "build",
  writeBundle(_options, bundle) {
    const names = Object.keys(bundle).sort();
    const unmatched = shippedFiles.filter((re) => names.filter((n) => re.test(n)).length !== 1);
    if (names.length !== shippedFiles.length || unmatched.length > 0) {
      this.error(`page build must emit exactly the eleven shipped files, got: ${names.join(", ")}`);
    }
  },
};

// The page program sets the colour-scheme class before its first render; holding
// the first paint until it has run keeps a dark page from flashing light.
const renderBlockingProgram: Plugin = {
  name: "quorvel-render-blocking-program",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler: (html) => html.replace(/<script type="module" crossorigin src=/g, '<script type="module" blocking="render" crossorigin src='),
  },
};

const entryNames: Record<string, string> = { index: "main", updates: "updates", about: "about" };

export default defineConfig({
  root,
  base: "/",
  plugins: [renderBlockingProgram, checkShippedFiles],
  publicDir: false,
  build: {
    outDir: process.env.QUORVEL_PAGES_OUT_DIR || resolve(root, "dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        updates: resolve(root, "updates.html"),
        about: resolve(root, "about.html"),
      },
      output: {
        entryFileNames: (chunk) => {
          const name = entryNames[chunk.name];
          if (!name) throw new Error(`unexpected entry: ${chunk.name}`);
          return `assets/${name}-[hash].js`;
        },
        chunkFileNames: "assets/[name]-[hash].js",
        codeSplitting: { groups: sharedChunks },
        assetFileNames: (asset) => {
          const file = asset.names[0] ?? "";
          if (file.endsWith(".css")) return "assets/event-[hash].css";
          if (file.endsWith(".woff2")) return "assets/inter-latin-[hash].woff2";
          throw new Error(`unexpected asset: ${file}`);
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
