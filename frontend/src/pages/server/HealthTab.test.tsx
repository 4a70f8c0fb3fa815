// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { TooltipProvider } from "../../components/ui/Tooltip";
import type { ServerDetail } from "../../lib/api";
import { createQueryClient } from "../../lib/queries";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { sampleDetail, sampleRecord } from "../../test/serverFixture";
import { cpuDetail, HealthTab } from "./HealthTab";
import { gaugeFill } from "./MetricGauge";
import type { DetailSample, EvaluationRule, HealthReport, ReportFilesystem } from "./report";
import { autoLabel, serviceRowKeys } from "./serviceRows";

const GiB = 1024 ** 3;

const ruleOf = (metric: string, level: EvaluationRule["level"], message: string): EvaluationRule => ({
  metric,
  level,
  message,
  value: null,
  threshold: null,
});

const rootFilesystem: ReportFilesystem = {
  mountPoint: "/",
  device: "/dev/vda1",
  fsType: "ext4",
  readOnly: false,
  total: 20 * GiB,
  used: 10 * GiB,
  available: 10 * GiB,
  percentUsed: 50,
  inodesTotal: null,
  inodesUsed: null,
  inodesPercent: 3,
};

function report(change: Partial<HealthReport> = {}): HealthReport {
  return {
    schemaVersion: 1,
    collectorVersion: 1,
    host: {
      hostname: "acme-web-2",
      osPrettyName: "Ubuntu 24.04 LTS",
      osId: "ubuntu",
      osVersionId: "24.04",
      kernel: "6.8.0",
      uptimeSeconds: 90_000,
      bootTime: null,
      remoteTimeUtc: null,
    },
    cpu: {
      utilizationPercent: 42,
      load1: 0.5,
      load5: 0.25,
      load15: 0.125,
      logicalCpus: 2,
      loadPerCore: 0.25,
      iowaitPercent: 0,
      stealPercent: null,
      sampleMs: 1000,
    },
    memory: {
      percentUsed: 82,
      used: 6 * GiB,
      total: 8 * GiB,
      available: 2 * GiB,
      swapUsed: 0,
      swapTotal: 0,
      usesMemAvailable: true,
      free: null,
      swapPercent: null,
    },
    root: rootFilesystem,
    filesystems: [
      rootFilesystem,
      {
        mountPoint: "/boot",
        device: "/dev/vda1",
        fsType: "vfat",
        readOnly: true,
        total: GiB,
        used: 0,
        available: GiB,
        percentUsed: 0,
        inodesPercent: null,
        inodesTotal: null,
        inodesUsed: null,
      },
    ],
    services: [
      {
        key: "nginx",
        unit: "nginx.service",
        displayName: "nginx",
        state: "running",
        activeState: "active",
        subState: "running",
        unitFileState: "enabled",
      },
      {
        key: "php-fpm",
        unit: "php8.3-fpm.service",
        displayName: "PHP 8.3",
        state: "failed",
        activeState: "failed",
        subState: null,
        unitFileState: "enabled",
      },
    ],
    processes: { total: 120, zombies: null },
    metricErrors: [],
    ...change,
  };
}

function sample(id: string, change: Partial<DetailSample> = {}): DetailSample {
  return sampleRecord(id, "2026-03-01T10:00:00Z", {
    status: "warning",
    durationMs: 1500,
    sshLatencyMs: 80,
    evaluation: {
      status: "warning",
      summary: "Memory 82% ≥ 80%",
      rules: [
        ruleOf("cpu", "ok", "CPU 42% below 80%"),
        ruleOf("memory", "warning", "Memory 82% ≥ 80%"),
        ruleOf("load", "advisory", "Load per core 0.25"),
      ],
    },
    report: report(),
    ...change,
  });
}

let shell: FakeShell;

function renderTab(detail: ServerDetail) {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter>
          <HealthTab detail={detail} />
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("get_settings", () => {
    throw "not in this test";
  });
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("health readings", () => {
  it.each<[HealthReport["cpu"], string | undefined]>([
    [report().cpu, "Load 0.50 / 0.25 / 0.13 · 2 cores · 0.25×/core"],
    [
      {
        utilizationPercent: null,
        load1: null,
        load5: 1,
        load15: 2,
        logicalCpus: null,
        loadPerCore: null,
        iowaitPercent: 4.5,
        stealPercent: null,
        sampleMs: null,
      },
      "Load — / 1.00 / 2.00 · ? cores · iowait 4.5%",
    ],
    [null, undefined],
  ])("cpu detail %#", (cpu, text) => expect(cpuDetail(cpu)).toBe(text));

  it.each([
    [null, 0],
    [0, 1],
    [0.2, 1],
    [55, 55],
    [130, 100],
  ])("gauge of %s fills %s%%", (value, fill) => expect(gaugeFill(value)).toBe(fill));

  it("a failed latest check over an older success shows the callout, the note and faded gauges", () => {
    renderTab(
      sampleDetail(
        {
          latestSample: sample("bad", {
            successful: false,
            status: "unreachable",
            sampledAt: "2026-03-02T10:00:00Z",
            report: null,
          }),
          latestSuccessfulSample: sample("good"),
        },
        { health: { ...sampleDetail().item.health, lastErrorKind: "timed_out", lastError: "ssh: connect timed out" } },
      ),
    );
    const callout = screen.getByText(/^Last check failed .*: Timed out$/).closest("[role=status]") as HTMLElement;
    expect(callout.className).toContain("tone-status-serious");
    expect(within(callout).getByText("ssh: connect timed out")).toBeTruthy();
    expect(
      within(callout).getByText(/^Metrics below are from the last successful check \(.+\) and are not live\.$/),
    ).toBeTruthy();
    const cpu = screen.getByRole("meter", { name: "CPU" });
    expect(cpu.closest(".opacity-70")).not.toBeNull();
    expect(screen.getByText("42%")).toBeTruthy();
  });

  it("the readings show the evaluation, host and filesystems of the last success", () => {
    renderTab(sampleDetail({ latestSample: sample("good"), latestSuccessfulSample: sample("good") }));
    expect(screen.getByRole("meter", { name: "CPU" }).closest(".opacity-70")).toBeNull();
    expect(screen.getByText("MemAvailable")).toBeTruthy();
    expect(screen.getByText("Swap none")).toBeTruthy();
    expect(screen.getByText("warn 85%")).toBeTruthy();
    expect(screen.getByText("Why this server is warning. Thresholds are editable in Settings.")).toBeTruthy();
    // Rules at level ok are not listed.
    expect(screen.queryByText("CPU 42% below 80%")).toBeNull();
    expect(screen.getByText("advisory").className).toContain("tone-status-stale");
    expect(screen.getByText("120 (0 zombie)")).toBeTruthy();
    expect(screen.getByText("read-only").className).toContain("tone-status-critical");
    expect(screen.getByText("/boot")).toBeTruthy();
  });

  it("all rules ok and metric errors are written out", () => {
    const clean = sample("good", {
      evaluation: {
        status: "warning",
        summary: "",
        rules: [ruleOf("cpu", "ok", "fine")],
      },
      report: report({
        metricErrors: [
          { metric: "cpu", message: "no /proc/stat" },
          { metric: "swap", message: "unreadable" },
        ],
      }),
    });
    renderTab(sampleDetail({ latestSample: clean, latestSuccessfulSample: clean }));
    expect(screen.getByText("All evaluated rules passed.")).toBeTruthy();
    expect(screen.getByText("Unavailable: cpu (no /proc/stat) · swap (unreadable)")).toBeTruthy();
  });

  it.each([
    [true, "Click “Check now” to collect live metrics over SSH."],
    [false, "Configure SSH on the SSH tab, then run a check."],
  ])("never checked successfully (SSH set up: %s)", (hasSsh, text) => {
    const detail = sampleDetail(
      { effectiveExpectations: [{ serviceKey: "mysql", expectation: "required" }] },
      hasSsh ? {} : { ssh: null },
    );
    renderTab(detail);
    expect(screen.getByText("No successful health reading yet")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    const row = screen.getByText("mysql").closest("tr") as HTMLElement;
    expect(within(row).getByText("Unknown")).toBeTruthy();
    expect(within(row).getByRole("option", { name: "Default (required)" })).toBeTruthy();
  });
});

describe("text from the server", () => {
  const RLO = "\u202E";
  const mount = `/${RLO}09`;

  it("a mount point or unit in a rule is isolated alone; the rule's own words stay outside it", () => {
    const hostile = sample("good", {
      evaluation: {
        status: "warning",
        summary: "",
        rules: [
          ruleOf(`disk:${mount}`, "critical", `Disk ${mount} 95.0% ≥ critical 90%`),
          ruleOf(`service:ev${RLO}il.service`, "warning", `ev${RLO}il is in a failed state`),
        ],
      },
      report: report({
        filesystems: [
          {
            mountPoint: mount,
            device: "/dev/vda1",
            fsType: "ext4",
            readOnly: false,
            total: GiB,
            used: GiB,
            available: 0,
            percentUsed: 95,
            inodesPercent: null,
            inodesTotal: null,
            inodesUsed: null,
          },
        ],
      }),
    });
    renderTab(sampleDetail({ latestSample: hostile, latestSuccessfulSample: hostile }));
    const items = [...document.querySelectorAll("li span.min-w-0")];
    expect(
      items.map((item) =>
        [...item.childNodes]
          .map((node) => (node.nodeName === "BDI" ? `[${node.textContent}]` : node.textContent))
          .join(""),
      ),
    ).toEqual([`Disk [${mount}] 95.0% ≥ critical 90%`, `[ev${RLO}il] is in a failed state`]);
    // The filesystems table isolates the mount point too.
    expect(screen.getAllByText(mount).some((node) => node.closest("td") !== null && node.tagName === "BDI")).toBe(true);
  });

  it("a very long mount point is cut inside its rule and shown whole on focus", async () => {
    const long = `/srv/${"m".repeat(3000)}`;
    const hostile = sample("good", {
      evaluation: {
        status: "warning",
        summary: "",
        rules: [ruleOf(`disk:${long}`, "critical", `Disk ${long} 95.0% ≥ critical 90%`)],
      },
    });
    renderTab(sampleDetail({ latestSample: hostile, latestSuccessfulSample: hostile }));
    const rule = document.querySelector("li span.min-w-0") as HTMLElement;
    expect(rule.textContent).toBe(`Disk ${long.slice(0, 120)}… 95.0% ≥ critical 90%`);
    const cut = rule.querySelector("[tabindex='0']") as HTMLElement;
    act(() => cut.focus());
    expect((await screen.findByRole("tooltip")).textContent).toBe(long);
  });

  it("a failure text's override reaches no further than its word", () => {
    renderTab(
      sampleDetail(
        {
          latestSample: sample("bad", { successful: false, status: "unreachable", report: null }),
          latestSuccessfulSample: null,
        },
        {
          health: { ...sampleDetail().item.health, lastErrorKind: "remote_error", lastError: `cat: /${RLO}x: denied` },
        },
      ),
    );
    expect(screen.getByText(/^cat: /).textContent).toBe(`cat: \u2068/${RLO}x:\u2069 denied`);
  });
});

describe("services", () => {
  it("rows are the known keys in order, then the user's own keys", () => {
    const services = report().services;
    expect(
      serviceRowKeys(
        [
          { serviceKey: "redis", expectation: "required" },
          { serviceKey: "nginx", expectation: "required" },
        ],
        [
          { serviceKey: "custom-worker", expectation: "required" },
          { serviceKey: "redis", expectation: "ignored" },
        ],
        services,
      ),
    ).toEqual(["nginx", "php-fpm", "redis", "custom-worker"]);
    expect(serviceRowKeys([], [], null)).toEqual([]);
  });

  it.each<[string, Array<{ serviceKey: string; expectation: "required" | "ignored" | "auto" }>, string]>([
    ["default required, nothing of the user's", [], "Default (required)"],
    ["default required, the user's own choice", [{ serviceKey: "nginx", expectation: "ignored" }], "Optional (auto)"],
  ])("auto label: %s", (_, own, label) =>
    expect(autoLabel("nginx", [{ serviceKey: "nginx", expectation: "required" }], own)).toBe(label),
  );
  it("auto label of an optional default", () => expect(autoLabel("redis", [], [])).toBe("Optional (auto)"));

  it("unit badges carry their state and choosing auto removes the user's expectation", async () => {
    shell.handle("set_service_expectation", () => null);
    const good = sample("good");
    renderTab(
      sampleDetail({
        latestSample: good,
        latestSuccessfulSample: good,
        expectations: [{ serviceKey: "php-fpm", expectation: "required" }],
        effectiveExpectations: [{ serviceKey: "php-fpm", expectation: "required" }],
      }),
    );
    expect(screen.getByText("nginx: Running").className).toContain("tone-status-good");
    expect(screen.getByText("PHP 8.3: Failed").className).toContain("tone-status-critical");
    const select = screen.getByRole("combobox", { name: "Expectation for php-fpm" }) as HTMLSelectElement;
    expect(select.value).toBe("required");
    expect(within(select).getByRole("option", { name: "Optional (auto)" })).toBeTruthy();
    fireEvent.change(select, { target: { value: "auto" } });
    await waitFor(() =>
      expect(shell.callsOf("set_service_expectation")).toEqual([
        { serverId: "srv-1", serviceKey: "php-fpm", expectation: "auto" },
      ]),
    );
  });

  it("a host without a service manager shows the systemctl callout and unknown units", () => {
    const bare = sample("good", { report: report({ services: null }) });
    renderTab(
      sampleDetail({
        latestSample: bare,
        latestSuccessfulSample: bare,
        effectiveExpectations: [{ serviceKey: "nginx", expectation: "required" }],
      }),
    );
    expect(screen.getByText("systemctl is not available on this host, so service states cannot be read.")).toBeTruthy();
    expect(within(screen.getByText("nginx").closest("tr") as HTMLElement).getByText("Unknown")).toBeTruthy();
  });

  it("with no rows the table explains why", () => {
    renderTab(sampleDetail());
    expect(screen.getByText("Run a health check to detect services.")).toBeTruthy();
    cleanup();
    const good = sample("good", { report: report({ services: [] }) });
    renderTab(sampleDetail({ latestSample: good, latestSuccessfulSample: good }));
    expect(screen.getByText("No known services detected.")).toBeTruthy();
  });
});
