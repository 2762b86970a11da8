#pragma once
// The recognition detail settings "認識詳細の設定": the character direction and the use of the
// user's character patterns for every later run (the engine record, NinRecogEngine). The
// image-kind frame is kept hidden; every run rewrites that byte as its area anyway.

// Shows frmSyou_Main modally, 300 twips right of and below the main window's corner.
void FrmSyou_ShowModal();
