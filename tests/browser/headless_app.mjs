// Starts the headless application with empty XDG folders and reads the address it prints.
// Given `home`, it runs on those folders instead and leaves them in place when it stops;
// `env` adds settings (the fake services' addresses). `kill()` ends it at once with SIGKILL,
// as a crash would, and leaves the folders.
//
// The models folder holds the default Parakeet model's files (empty placeholders, which the
// model list reports as Available), so the start-up check lets every test into the
// application; `parakeet: false` leaves the folder empty for tests of the check itself.
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const IDENTIFIER = "app.murnavel.desktop";
export const PARAKEET_MODEL = "parakeet-tdt-0.6b-v3-int8";
const PARAKEET_FILES = [
  "encoder-model.int8.onnx",
  "decoder_joint-model.int8.onnx",
  "nemo128.onnx",
  "vocab.txt",
];

// The folder of the default Parakeet model under a home the harness prepared.
export function parakeetModelFolder(home) {
  return join(home, "data", IDENTIFIER, "models", "parakeet", PARAKEET_MODEL);
}

export function seedParakeetModel(home) {
  const folder = parakeetModelFolder(home);
  mkdirSync(folder, { recursive: true });
  for (const file of PARAKEET_FILES) {
    const path = join(folder, file);
    if (!existsSync(path)) closeSync(openSync(path, "w"));
  }
}

export async function startHeadlessApp(
  binary,
  { home: givenHome, env: extra = {}, parakeet = true } = {},
) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), "murnavel-browser-"));
  if (parakeet) seedParakeetModel(home);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_RUNTIME_DIR: join(home, "run"),
    // Outside services stay unreachable: the update check and the dashboard feed fail at once.
    MURNAVEL_UPDATE_ENDPOINT: "http://127.0.0.1:9/releases/latest.json",
    MURNAVEL_PROXY_URL: "",
    // So does the public model hub, unless a test serves one of its own.
    MURNAVEL_MODEL_HUB_URL: "http://127.0.0.1:9",
    ...extra,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.MURNAVEL_PORT;
  const child = spawn(binary, ["--headless"], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  // The newest lines the application printed, for a failing test to show.
  const recent = [];
  child.stdout.on("data", (chunk) => {
    recent.push(...String(chunk).split("\n").filter(Boolean));
    recent.splice(0, Math.max(0, recent.length - 200));
  });
  const address = await new Promise((resolve, reject) => {
    let output = "";
    // A deadline, not a pace: a loaded machine starts the application slowly.
    const timer = setTimeout(
      () => reject(new Error(`no address printed: ${output}`)),
      60000,
    );
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match =
        /^Murnavel is running at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m.exec(
          output,
        );
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", () =>
      reject(new Error(`exited before printing its address: ${output}`)),
    );
  });
  const url = new URL(address);
  return {
    address,
    origin: url.origin,
    token: url.searchParams.get('token'),
    recentOutput: () => recent.join("\n"),
    // Ends the process at once (no clean-up of its own) and keeps its folders.
    async kill() {
      child.kill('SIGKILL');
      return exited;
    },
    async stop() {
      child.kill("SIGTERM");
      const result = await exited;
      if (!givenHome) rmSync(home, { recursive: true, force: true });
      return result;
    },
  };
}
