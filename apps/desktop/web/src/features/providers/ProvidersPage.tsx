import { useState } from "react";
import type { ProviderDto } from "../../backend/schemas";
import { Button } from "../../kit/controls";
import { ConfirmDialog } from "../../kit/dialogs";
import { Badge, EmptyState } from "../../kit/display";
import { LoadFailure } from "../../kit/errors";
import { formatDate } from "../../kit/format";
import { ServerIcon } from "../../kit/icons";
import { CREATE_ONLY_WARNING, HEALTH_LABELS, PROVIDER_TYPE_LABELS } from "../../kit/labels";
import { Name, visibleName } from "../../kit/names";
import { useRemoveProvider, useSetPrimaryProvider, useTestProvider } from "../../state/mutations";
import { useProviders } from "../../state/queries";
import { AddProviderDialog } from "./AddProviderDialog";

/** What removing a provider does and does not do, said before it is done. */
export function RemovalText({ provider }: { provider: ProviderDto }) {
  return (
    <>
      Removing <Name value={provider.displayName} /> takes it off this drive and deletes its settings and password
      from the system keyring. The encrypted files already stored there are not deleted, and the files on this
      device stay as they are.
      {provider.isPrimary &&
        " It is the primary provider: syncing with your other devices stops until another provider is made primary."}
    </>
  );
}

export function ProvidersPage() {
  const providers = useProviders();
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<ProviderDto | undefined>(undefined);
  // A test stores its result; the list is read again afterwards (useTestProvider), so the card
  // shows the status and its reason. A test that cannot run says why in a notice.
  const test = useTestProvider();
  const remove = useRemoveProvider();
  const list = providers.data ?? [];
  return (
    <section>
      <header className="mb-4 flex items-center justify-between">
        <h1 className="text-xl font-semibold">Providers</h1>
        <Button size="sm" variant="primary" onClick={() => setAdding(true)}>
          Add provider
        </Button>
      </header>
      {providers.isError ? (
        <LoadFailure title="The providers could not be listed." error={providers.error} onRetry={() => void providers.refetch()} />
      ) : !providers.isLoading && list.length === 0 ? (
        <EmptyState icon={<ServerIcon />} title="No providers configured" description="Add a provider to start syncing." />
      ) : (
        <ul className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          {list.map((p) => (
            <ProviderCard
              key={p.id}
              provider={p}
              testing={test.isPending}
              onTest={() => test.mutate({ id: p.id })}
              onRemove={() => setRemoving(p)}
            />
          ))}
        </ul>
      )}
      <AddProviderDialog open={adding} onOpenChange={setAdding} />
      <ConfirmDialog
        open={removing !== undefined}
        onOpenChange={(open) => !open && setRemoving(undefined)}
        title={
          <>
            Remove <Name value={removing?.displayName ?? ""} />?
          </>
        }
        description={removing ? <RemovalText provider={removing} /> : undefined}
        confirmLabel="Remove provider"
        danger
        onConfirm={() => removing && remove.mutate({ id: removing.id })}
      />
    </section>
  );
}

function ProviderCard(props: { provider: ProviderDto; testing: boolean; onTest: () => void; onRemove: () => void }) {
  const { provider: p } = props;
  const setPrimary = useSetPrimaryProvider();
  return (
    <li aria-label={visibleName(p.displayName)} className="flex flex-col gap-2 rounded-lg border border-ink-200 p-4 dark:border-ink-800">
      <div className="flex items-center gap-2">
        <Name value={p.displayName} className="font-medium" />
        {p.isPrimary && <Badge tone="info">Primary</Badge>}
      </div>
      <p className="text-sm text-ink-500">{PROVIDER_TYPE_LABELS[p.providerType]}</p>
      {p.lastHealthStatus && (
        <div className="flex flex-col gap-1">
          <div>
            <Badge tone={p.lastHealthStatus === "healthy" ? "success" : "critical"}>
              {HEALTH_LABELS[p.lastHealthStatus]}
              {p.lastHealthCheckAt !== undefined && ` · ${formatDate(p.lastHealthCheckAt)}`}
            </Badge>
          </div>
          {p.lastHealthMessage && p.lastHealthStatus !== "healthy" && (
            <p className="text-xs text-red-700 dark:text-red-300">The provider said: {p.lastHealthMessage}</p>
          )}
        </div>
      )}
      {p.createOnlyAtomic === false && (
        <p role="note" className="text-sm text-amber-700 dark:text-amber-400">
          {CREATE_ONLY_WARNING}
        </p>
      )}
      <div className="flex gap-2">
        <Button size="sm" disabled={props.testing} onClick={props.onTest}>
          Test
        </Button>
        {!p.isPrimary && (
          <Button size="sm" onClick={() => setPrimary.mutate({ id: p.id })}>
            Set primary
          </Button>
        )}
        <Button size="sm" variant="danger" onClick={props.onRemove}>
          Remove
        </Button>
      </div>
    </li>
  );
}
