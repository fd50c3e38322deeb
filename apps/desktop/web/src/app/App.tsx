import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, useState } from "react";
import { RouterProvider, createHashRouter } from "react-router";
import type { Backend } from "../backend/Backend";
import { BackendProvider } from "../backend/context";
import { ToastViewport } from "../kit/ToastViewport";
import { createQueryClient } from "../state/queryClient";
import { routes } from "./routes";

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
          <Routed />
          <ToastViewport />
        </QueryClientProvider>
      </BackendProvider>
    </StrictMode>
  );
}
