import { dragRegionProps } from "../frame/dragRegion";
import { RunProgressStack } from "../frame/RunProgress";

export default function WelcomePage() {
  return (
    <div className="flex h-full flex-col bg-page">
      <div {...dragRegionProps} className="h-11 shrink-0" />
      <main className="flex flex-1 flex-col items-center justify-center gap-3">
        <img src="/logo.svg" alt="" width={64} height={64} />
        <h1 className="text-xl font-semibold">Welcome to Corvane</h1>
      </main>
      <RunProgressStack />
    </div>
  );
}
