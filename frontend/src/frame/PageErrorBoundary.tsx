import { AlertTriangle } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";

import { Button } from "../components/ui/Button";

type Props = { onGoHome: () => void; children: ReactNode };
type State = { failed: boolean; error: unknown };

// Catches a page that throws while drawing; the frame around it keeps working. The layout gives it
// the path as its key, so another route starts without the error.
export class PageErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { failed: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(error, info.componentStack);
  }

  private goHome = () => {
    this.setState({ failed: false, error: null });
    this.props.onGoHome();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    const { error } = this.state;
    const message = error instanceof Error ? error.message : String(error);
    return (
      <div className="flex min-h-full items-center justify-center py-16">
        <div role="alert" className="flex max-w-lg flex-col items-center gap-3 text-center">
          <AlertTriangle className="size-8 text-status-critical" aria-hidden />
          <h2 className="text-[15px] font-semibold">This page hit an error</h2>
          <p className="text-fg-secondary">Your data is safe. You can go back to the overview or reload the app.</p>
          <pre className="cvn-selectable max-w-full overflow-auto rounded-md bg-surface-2 p-2 text-left font-mono text-xs whitespace-pre-wrap">
            {message}
          </pre>
          <div className="flex gap-2">
            <Button variant="primary" onClick={this.goHome}>
              Go to Overview
            </Button>
            <Button onClick={() => window.location.reload()}>Reload</Button>
          </div>
        </div>
      </div>
    );
  }
}
