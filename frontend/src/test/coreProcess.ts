import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

// One answer line of the core's headless driver, as it came.
export type Envelope = Record<string, unknown>;

// The core's headless driver (corvane-ipc) as a child process on a home folder of its own: JSON
// request lines in, answer and event lines out.
export class CoreProcess {
  private nextId = 1;
  // A call's answer or an event still to come; a core that ends first fails them, and a core that
  // hangs is ended by the test's own time limit.
  private readonly waiting = new Map<number, { resolve: (line: Envelope) => void; reject: (error: Error) => void }>();
  private stderr = "";
  private ended: Promise<number | null>;
  readonly events: Envelope[] = [];
  private readonly eventWaiters = new Map<(line: Envelope) => void, (error: Error) => void>();
  // What the core asked of the window, as opening a link.
  readonly shellRequests: Envelope[] = [];

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly home: string,
  ) {
    this.ended = new Promise((resolve) =>
      child.on("close", (code) => {
        const gone = new Error(`the core ended (${code}) before answering\n${this.stderr}`);
        for (const { reject } of this.waiting.values()) reject(gone);
        this.waiting.clear();
        for (const reject of this.eventWaiters.values()) reject(gone);
        this.eventWaiters.clear();
        resolve(code);
      }),
    );
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk: string) => (this.stderr += chunk));
    createInterface({ input: child.stdout }).on("line", (text) => {
      const line = JSON.parse(text) as Envelope;
      if ("event" in line) {
        this.events.push(line);
        for (const waiter of [...this.eventWaiters.keys()]) waiter(line);
        return;
      }
      if (!("id" in line)) {
        this.shellRequests.push(line);
        return;
      }
      const answer = typeof line.id === "number" ? this.waiting.get(line.id) : undefined;
      if (!answer) throw new Error(`an answer nobody asked for: ${text}`);
      this.waiting.delete(line.id as number);
      answer.resolve(line);
    });
  }

  // `env` is all the child gets beside PATH and the sanitizers' settings of this run.
  static async start(binary: string, env: Record<string, string>): Promise<CoreProcess> {
    const home = await mkdtemp(path.join(tmpdir(), "cvn-core-"));
    const inherited = ["PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"].flatMap((name) =>
      process.env[name] === undefined ? [] : [[name, process.env[name] as string]],
    );
    const child = spawn(binary, [], { env: { ...Object.fromEntries(inherited), HOME: home, NO_COLOR: "1", ...env } });
    return new CoreProcess(child, home);
  }

  // The whole answer line of one call.
  call(cmd: string, args: Record<string, unknown> = {}): Promise<Envelope> {
    const id = this.nextId++;
    const line = JSON.stringify({ id, cmd, args });
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject: (error) => reject(new Error(`no answer to ${line}: ${error.message}`)) });
      this.child.stdin.write(line + "\n");
    });
  }

  // The first event, already seen or still to come, that `matches` takes.
  event(matches: (line: Envelope) => boolean, what: string): Promise<Envelope> {
    const seen = this.events.find(matches);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const waiter = (line: Envelope) => {
        if (!matches(line)) return;
        this.eventWaiters.delete(waiter);
        resolve(line);
      };
      this.eventWaiters.set(waiter, (error) => reject(new Error(`no event: ${what}: ${error.message}`)));
    });
  }

  // Ends the input as a closed window does and waits for the exit code; the home goes with it.
  async finish(): Promise<number | null> {
    this.child.stdin.end();
    const code = await this.ended;
    await rm(this.home, { recursive: true, force: true });
    return code;
  }

  log(): string {
    return this.stderr;
  }
}
