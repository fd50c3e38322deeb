import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, useState } from "react";
import { RouterProvider, createHashRouter } from "react-router";
import type { Backend } from "../backend/Backend";
import { BackendProvider } from "../backend/context";
import { ShareDialogSlot, type ShareDialogRenderer } from "../features/files/shareSlot";
import { ShareDialog } from "../features/sharing/ShareDialog";
import { ToastViewport } from "../kit/ToastViewport";
import { createQueryClient } from "../state/queryClient";
import { routes } from "./routes";

const renderShareDialog: ShareDialogRenderer = ({ node, open, onOpenChange }) => (
  <ShareDialog open={open} onOpenChange={onOpenChange} nodeId={node.id} nodeName={node.name} />
);

function Routed() {
  const [router] = useState(() => createHashRouter(routes));
  return <RouterProvider router={router} />;
}

export function App({ backend }: { backend?: Backend }) {
  const [client] = useState(createQueryClient);
  return (
    <StrictMode>
      <BackendProvider {...(backend ? { backend } : {})}>
        <QueryClientProvider client={client}>
          <ShareDialogSlot.Provider value={renderShareDialog}>
            <Routed />
          </ShareDialogSlot.Provider>
          <ToastViewport />
        </QueryClientProvider>
      </BackendProvider>
    </StrictMode>
  );
}
