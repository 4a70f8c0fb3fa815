import { Plus } from "lucide-react";
import { useNavigate } from "react-router";

import { Button } from "../ui/Button";

// For pages with nothing to show before a company exists: opens the companies page on its add dialog.
export function AddCompanyButton() {
  const navigate = useNavigate();
  return (
    <Button variant="primary" onClick={() => navigate("/companies?add=1")}>
      <Plus className="size-3.5" aria-hidden />
      Add a company
    </Button>
  );
}
