import { useMutation } from "@tanstack/react-query";

import { toast } from "../../lib/toasts";
import { Badge } from "../../components/ui/Badge";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/Card";
import { Callout } from "../../components/ui/Feedback";
import { NativeSelect } from "../../components/ui/Input";
import { Tooltip } from "../../components/ui/Tooltip";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ServerDetail, type ServiceExpectationValue } from "../../lib/api";
import { isolate } from "../../lib/bidi";
import { serviceStateMeta } from "../../lib/labels";
import type { ReportService } from "./report";
import { autoLabel, serviceRowKeys } from "./serviceRows";
import { TableHead } from "./TableHead";

type Props = { detail: ServerDetail; services: ReportService[] | null | undefined; hasSuccessfulSample: boolean };

function UnitBadges({ units, listed }: { units: ReportService[]; listed: boolean }) {
  if (units.length === 0) return <span className="text-fg-muted">{listed ? "Not installed" : "Unknown"}</span>;
  return (
    <span className="flex flex-wrap gap-1">
      {units.map((unit) => {
        const meta = serviceStateMeta[unit.state] ?? serviceStateMeta.unknown;
        return (
          <Tooltip
            key={unit.unit}
            content={`${isolate(unit.unit)} · ${unit.activeState ?? "?"}/${unit.subState ?? "?"}`}
          >
            <Badge tone={meta.tone}>{`${isolate(unit.displayName)}: ${meta.label}`}</Badge>
          </Tooltip>
        );
      })}
    </span>
  );
}

export function ServicesCard({ detail, services, hasSuccessfulSample }: Props) {
  const refreshAll = useRefreshAll();
  const serverId = detail.item.id;
  const save = useMutation({
    mutationFn: ({ key, value }: { key: string; value: ServiceExpectationValue }) =>
      api.setServiceExpectation(serverId, key, value),
    onSuccess: async () => {
      await refreshAll();
      toast.success("Expectation saved", { description: "Applies from the next health check." });
    },
    onError: (error) => toast.error("Could not save", { description: errorMessage(error) }),
  });
  const own = detail.expectations;
  const effective = detail.effectiveExpectations;
  const keys = serviceRowKeys(effective, own, services);

  return (
    <Card>
      <CardHeader>
        <CardTitle>Services</CardTitle>
        <CardDescription>
          Required services must run (else Critical). Optional services are informational; failed units warn. Defaults
          come from the Dizoz server type.
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-3">
        {services === null && (
          <Callout>systemctl is not available on this host, so service states cannot be read.</Callout>
        )}
        <table className="w-full text-left">
          <TableHead headings={["Service", "Units / state", "Expectation"]} />
          <tbody>
            {keys.length === 0 ? (
              <tr>
                <td colSpan={3} className="px-2 py-3 text-fg-muted">
                  {hasSuccessfulSample ? "No known services detected." : "Run a health check to detect services."}
                </td>
              </tr>
            ) : (
              keys.map((key) => (
                <tr key={key} className="border-t border-line">
                  <td className="px-2 py-1.5 font-mono text-xs">{key}</td>
                  <td className="px-2 py-1.5">
                    <UnitBadges
                      units={(services ?? []).filter((service) => service.key === key)}
                      listed={Array.isArray(services)}
                    />
                  </td>
                  <td className="px-2 py-1.5">
                    <NativeSelect
                      aria-label={`Expectation for ${key}`}
                      value={own.find((entry) => entry.serviceKey === key)?.expectation ?? "auto"}
                      onChange={(event) =>
                        save.mutate({ key, value: event.currentTarget.value as ServiceExpectationValue })
                      }
                    >
                      <option value="auto">{autoLabel(key, effective, own)}</option>
                      <option value="required">Required</option>
                      <option value="ignored">Ignore</option>
                    </NativeSelect>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </CardContent>
    </Card>
  );
}
