import { Fragment } from "react";
import { Link } from "react-router";
import { ChevronRightIcon } from "../../kit/icons";
import { Name } from "../../kit/names";
import { useNodePath } from "../../state/queries";

const LINK = "rounded px-1 hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-400";

export function Breadcrumb({ folderId }: { folderId: string | undefined }) {
  // The path starts at the drive's root folder, which "My Drive" already stands for.
  const path = useNodePath(folderId).data?.filter((node, i) => i > 0 || node.parentId !== undefined);
  return (
    <nav aria-label="Breadcrumb" className="flex min-w-0 flex-wrap items-center gap-1 text-sm">
      <Link to="/" className={LINK}>
        My Drive
      </Link>
      {folderId !== undefined &&
        path?.map((node) => (
          <Fragment key={node.id}>
            <ChevronRightIcon className="text-ink-400" />
            <Link to={`/folder/${node.id}`} className={LINK}>
              <Name value={node.name} />
            </Link>
          </Fragment>
        ))}
    </nav>
  );
}
