import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import type { ProviderDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { Badge, EmptyState } from "../../kit/display";
import { formatDate } from "../../kit/format";
import { ServerIcon } from "../../kit/icons";
import { useRemoveProvider, useSetPrimaryProvider, useTestProvider } from "../../state/mutations";
import { useProviders } from "../../state/queries";
import { QueryKeys } from "../../state/queryClient";
import { AddProviderDialog } from "./AddProviderDialog";

const blanks = (text: string) => text.replaceAll("_", " ");

/** What the sync warning "create_only_not_atomic" means for the user. */
export const CREATE_ONLY_WARNING =
  "This provider can let a write replace an object that is already there: a journal entry another device replaced would be found only by reading it back.";

export function ProvidersPage() {
  const providers = useProviders();
  const [adding, setAdding] = useState(false);
  const test = useTestProvider();
  const client = useQueryClient();
  // The card shows the status that the test stored, so the list is read again afterwards.
  const runTest = (id: string) =>
    test.mutate({ id }, { onSuccess: () => void client.invalidateQueries({ queryKey: QueryKeys.providers }) });
  const list = providers.data ?? [];
  return (
    <section>
      <header className="mb-4 flex items-center justify-between">
        <h1 className="text-xl font-semibold">Providers</h1>
        <Button size="sm" variant="primary" onClick={() => setAdding(true)}>
          Add provider
        </Button>
      </header>
      {!providers.isLoading && list.length === 0 ? (
        <EmptyState icon={<ServerIcon />} title="No providers configured" description="Add a provider to start syncing." />
      ) : (
        <ul className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          {list.map((p) => (
            <ProviderCard key={p.id} provider={p} testing={test.isPending} onTest={() => runTest(p.id)} />
          ))}
        </ul>
      )}
      <AddProviderDialog open={adding} onOpenChange={setAdding} />
    </section>
  );
}

function ProviderCard({ provider: p, testing, onTest }: { provider: ProviderDto; testing: boolean; onTest: () => void }) {
  const setPrimary = useSetPrimaryProvider();
  const remove = useRemoveProvider();
  return (
    <li aria-label={p.displayName} className="flex flex-col gap-2 rounded-lg border border-ink-200 p-4 dark:border-ink-800">
      <div className="flex items-center gap-2">
        <span className="font-medium">{p.displayName}</span>
        {p.isPrimary && <Badge tone="info">Primary</Badge>}
      </div>
      <p className="text-sm text-ink-500">{blanks(p.providerType)}</p>
      {p.lastHealthStatus && (
        <div>
          <Badge tone={p.lastHealthStatus === "healthy" ? "success" : "critical"}>
            {blanks(p.lastHealthStatus)}
            {p.lastHealthCheckAt !== undefined && ` · ${formatDate(p.lastHealthCheckAt)}`}
          </Badge>
        </div>
      )}
      {p.createOnlyAtomic === false && (
        <p role="note" className="text-sm text-amber-700 dark:text-amber-400">
          {CREATE_ONLY_WARNING}
        </p>
      )}
      <div className="flex gap-2">
        <Button size="sm" disabled={testing} onClick={onTest}>
          Test
        </Button>
        {!p.isPrimary && (
          <Button size="sm" onClick={() => setPrimary.mutate({ id: p.id })}>
            Set primary
          </Button>
        )}
        <Button size="sm" variant="danger" onClick={() => remove.mutate({ id: p.id })}>
          Remove
        </Button>
      </div>
    </li>
  );
}
