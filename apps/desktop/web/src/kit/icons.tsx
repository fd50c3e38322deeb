import type { SVGProps } from "react";

type IconProps = SVGProps<SVGSVGElement>;

export function IconFrame({ children, ...rest }: IconProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      width="1em"
      height="1em"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

const icon = (paths: React.ReactNode) => (props: IconProps) => <IconFrame {...props}>{paths}</IconFrame>;

const CLOUD = "M7 18a4.5 4.5 0 0 1-.5-8.97A6 6 0 0 1 18 8.5a4 4 0 0 1 0 9.5z";

export const StarIcon = icon(<path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2-5.5-2.9-5.5 2.9 1-6.2L3 9.6l6.2-.9z" />);
export const PinIcon = icon(<><path d="M9 3h6l-1 6 4 4H6l4-4z" /><path d="M12 13v8" /></>);
export const FolderIcon = icon(<path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />);
export const FileIcon = icon(<><path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z" /><path d="M14 3v6h6" /></>);
export const CloudCheckIcon = icon(<><path d={CLOUD} /><path d="M9 13l2 2 4-4" /></>);
export const CloudUpIcon = icon(<><path d={CLOUD} /><path d="M12 16v-6M9 12l3-3 3 3" /></>);
export const CloudDownIcon = icon(<><path d={CLOUD} /><path d="M12 9v6M9 12l3 3 3-3" /></>);
export const CloudOffIcon = icon(<><path d={CLOUD} /><path d="M3 3l18 18" /></>);
export const WarningIcon = icon(<><path d="M12 3l10 18H2z" /><path d="M12 10v4M12 18h.01" /></>);
export const CloseIcon = icon(<path d="M6 6l12 12M18 6L6 18" />);
export const ChevronRightIcon = icon(<path d="M9 6l6 6-6 6" />);
export const GridIcon = icon(<><rect x="4" y="4" width="7" height="7" /><rect x="13" y="4" width="7" height="7" /><rect x="4" y="13" width="7" height="7" /><rect x="13" y="13" width="7" height="7" /></>);
export const ListIcon = icon(<path d="M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01" />);
export const TrashIcon = icon(<><path d="M4 7h16M10 11v6M14 11v6" /><path d="M6 7l1 13h10l1-13M9 7V4h6v3" /></>);
export const PeopleIcon = icon(<><circle cx="9" cy="8" r="3" /><path d="M3 20a6 6 0 0 1 12 0" /><circle cx="17" cy="9" r="2.5" /><path d="M16 14a5 5 0 0 1 5 6" /></>);
export const ShieldIcon = icon(<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z" />);
export const ServerIcon = icon(<><rect x="3" y="4" width="18" height="7" rx="1" /><rect x="3" y="13" width="18" height="7" rx="1" /><path d="M7 7.5h.01M7 16.5h.01" /></>);
export const ClipboardIcon = icon(<><rect x="5" y="4" width="14" height="17" rx="2" /><path d="M9 4V3h6v1M9 10h6M9 14h6M9 18h4" /></>);
export const GearIcon = icon(<><circle cx="12" cy="12" r="3" /><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" /></>);
export const RefreshIcon = icon(<><path d="M20 11a8 8 0 0 0-14.9-3M4 13a8 8 0 0 0 14.9 3" /><path d="M4 4v4h4M20 20v-4h-4" /></>);
