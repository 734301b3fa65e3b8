// A failure in the interface's own words, with the core's text (often in
// English) under it as the detail.
export function FailureDetail({ text, detail, className }: { text: string; detail?: string; className?: string }) {
  return (
    <div role="alert" className={className}>
      <div>{text}</div>
      {detail && <div className="mt-0.5 text-xs break-all opacity-80" data-failure-detail>{detail}</div>}
    </div>
  );
}
