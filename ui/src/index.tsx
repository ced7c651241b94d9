import { render } from "solid-js/web";

import { installDragRegions, reportFirstPaint } from "./api/platform";
import AppRoot from "./AppRoot";
import "./styles.css";

installDragRegions();
render(() => <AppRoot />, document.getElementById("root")!);
reportFirstPaint();
