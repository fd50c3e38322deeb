import { type ReactNode, createContext, useContext } from "react";
import type { ListedNodeDto } from "../../backend/schemas";

export type ShareDialogRenderer = (props: {
  node: ListedNodeDto;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) => ReactNode;

/** The sharing screens' dialog, handed in where the features meet (app/). Without one, the
 *  browser's share actions stay disabled. */
export const ShareDialogSlot = createContext<ShareDialogRenderer | undefined>(undefined);

export const useShareDialog = () => useContext(ShareDialogSlot);
