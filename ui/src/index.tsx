import { render } from "solid-js/web";

import { installDragRegions } from "./api/platform";
import AppRoot from "./AppRoot";
import "./styles/index.css";

installDragRegions();
render(() => <AppRoot />, document.getElementById("root")!);
